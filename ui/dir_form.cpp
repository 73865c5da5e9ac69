#include "ui/dir_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "directory/directory_client.h"
#include "net/tube_address.h"

namespace kavox {

namespace {

enum Column { kName, kLocation, kComment, kColumns };
constexpr int kAddressRole = Qt::UserRole;

QString text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

TDirForm::TDirForm(QWidget* parent) : QWidget(parent) {
    setObjectName("DirForm");
    resize(420, 300);
    auto* layout = new QVBoxLayout(this);
    auto* menu_bar = new QMenuBar;
    QMenu* options = menu_bar->addMenu("&Options");
    dnd_action_ = options->addAction("&Do Not Disturb");
    dnd_action_->setCheckable(true);
    connect(dnd_action_, &QAction::toggled, this, &TDirForm::do_not_disturb_toggled);
    QAction* invisible = options->addAction("Hide me on pal lists (needs presence: not available)");
    invisible->setEnabled(false);
    layout->setMenuBar(menu_bar);

    users_ = new QTreeWidget;
    users_->setColumnCount(kColumns);
    users_->setHeaderLabels({"Nickname", "Location", "Comment"});
    users_->setRootIsDecorated(false);
    connect(users_, &QTreeWidget::itemDoubleClicked, this, [this] { call_selected(); });
    layout->addWidget(users_);

    auto* pals = new QLabel("Pals: not available (presence is not part of this version)");
    pals->setObjectName("pal_state");
    layout->addWidget(pals);

    auto* buttons = new QHBoxLayout;
    auto* call = new QPushButton("&Call");
    connect(call, &QPushButton::clicked, this, [this] { call_selected(); });
    auto* refresh_button = new QPushButton("&Refresh");
    connect(refresh_button, &QPushButton::clicked, this, &TDirForm::refresh);
    buttons->addWidget(call);
    buttons->addWidget(refresh_button);
    buttons->addStretch();
    layout->addLayout(buttons);

    directory_client().hooks().directory_update = [this](const DirectoryList& list) {
        directory_client().set_fetching(false);
        show_list(list);
    };
}

TDirForm::~TDirForm() {
    directory_client().hooks().directory_update = nullptr;
}

void TDirForm::connect_to_server() {
    if (!server_.empty() && !directory_client().connected() && !directory_client().connecting())
        directory_client().connect(server_, "");
}

void TDirForm::refresh() {
    if (directory_client().connected())
        directory_client().refresh();
    else
        connect_to_server();
}

void TDirForm::show_list(const DirectoryList& list) {
    users_->clear();
    for (const DirectoryEntry& e : list.entries()) {
        if (e.is_room() || e.uid.empty())
            continue;
        // Names and comments come from other users: shown as plain text only.
        auto* item = new QTreeWidgetItem({text(e.name), text(e.location), text(e.comment)});
        item->setData(kName, kAddressRole, text(e.address));
        users_->addTopLevelItem(item);
        if (!call_when_listed_.empty() && e.name == call_when_listed_) {
            call_when_listed_.clear();
            users_->setCurrentItem(item);
            call_selected();
        }
    }
}

bool TDirForm::call_selected() {
    QTreeWidgetItem* item = users_->currentItem();
    if (!item)
        return false;
    std::string address = item->data(kName, kAddressRole).toString().toStdString();
    std::string host = address_host(address);
    long port = address_port(address);
    if (host.empty() || port <= 0)
        return false;
    channel_list().create().start_call(host, static_cast<int>(port), std::nullopt);
    return true;
}

void TDirForm::set_do_not_disturb(bool on) {
    dnd_action_->setChecked(on);
}

} // namespace kavox
