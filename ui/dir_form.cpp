/*
 * Builds the directory window: a three-column list of users from the directory server, two
 * fixed-width pal lists split by presence, and an Action menu with Call, Do Not Disturb and Make
 * me Invisible. The constructor installs the directory client's update hook, which ends fetching
 * and rebuilds the user list, and the destructor removes it. Each user row keeps the peer's
 * address under kAddressRole, and call_selected parses it into a host and port to start a call on
 * a new channel. The Do Not Disturb item only reports its toggles through a signal, while the
 * invisible item writes its setting and re-sends the client record.
 */
#include "ui/dir_form.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "directory/directory_client.h"
#include "net/tube_address.h"
#include "presence/pal_rows.h"
#include "presence/presence_start.h"
#include "ui/led_lamp.h"

namespace kavox {

namespace {

enum Column { kName, kLocation, kComment, kColumns };
constexpr int kAddressRole = Qt::UserRole;

constexpr int kPalListWidth = 120;

QString text(const std::string& bytes) {
    // The explicit length keeps any embedded zero bytes instead of stopping at a terminator.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QTreeWidget* pal_list(const char* name, const char* heading) {
    auto* list = new QTreeWidget;
    list->setObjectName(name);
    list->setHeaderLabels({heading});
    list->setRootIsDecorated(false);
    list->setFixedWidth(kPalListWidth);
    return list;
}

} // namespace

TDirForm::TDirForm(QWidget* parent) : QWidget(parent) {
    setObjectName("DirForm");
    resize(473, 352);
    auto* layout = new QVBoxLayout(this);
    auto* menu_bar = new QMenuBar;
    QMenu* action = menu_bar->addMenu("&Action");
    action->addAction("&Call", this, [this] { call_selected(); });
    action->addSeparator();
    dnd_action_ = action->addAction("&Do Not Disturb");
    dnd_action_->setCheckable(true);
    connect(dnd_action_, &QAction::toggled, this, &TDirForm::do_not_disturb_toggled);
    invisible_action_ = action->addAction("Make me &Invisible");
    invisible_action_->setCheckable(true);
    // Checked before the toggled connection is made, so loading the saved setting neither writes
    // it back nor triggers a refresh.
    invisible_action_->setChecked(invisible_setting());
    connect(invisible_action_, &QAction::toggled, this, &TDirForm::set_invisible);
    layout->setMenuBar(menu_bar);

    auto* lists = new QHBoxLayout;
    users_ = new QTreeWidget;
    users_->setColumnCount(kColumns);
    users_->setHeaderLabels({"Nickname", "Location", "Comment"});
    users_->setRootIsDecorated(false);
    connect(users_, &QTreeWidget::itemDoubleClicked, this, [this] { call_selected(); });
    lists->addWidget(users_, 1);
    auto* pals = new QVBoxLayout;
    online_list_ = pal_list("online_list", "Online");
    offline_list_ = pal_list("offline_list", "Offline");
    pals->addWidget(online_list_);
    pals->addWidget(offline_list_);
    lists->addLayout(pals);
    layout->addLayout(lists);

    auto* buttons = new QHBoxLayout;
    auto* call = new QPushButton("&Call");
    connect(call, &QPushButton::clicked, this, [this] { call_selected(); });
    auto* refresh_button = new QPushButton("&Refresh");
    connect(refresh_button, &QPushButton::clicked, this, &TDirForm::refresh);
    buttons->addWidget(call);
    buttons->addWidget(refresh_button);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Installed only after users_ exists, because the hook writes straight into it through
    // show_list.
    directory_client().hooks().directory_update = [this](const DirectoryList& list) {
        directory_client().set_fetching(false);
        show_list(list);
    };
    refresh_pal_lists();
}

TDirForm::~TDirForm() {
    directory_client().hooks().directory_update = nullptr;
}

void TDirForm::connect_to_server() {
    // Does nothing until set_server gives an address, or while a connection is up or under way, so
    // repeated calls never open a second one.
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
        // Rooms and entries without a uid get no row, so they can neither be called nor trigger
        // call_when_listed.
        if (e.is_room() || e.uid.empty())
            continue;
        // Names and comments come from other users: shown as plain text only.
        auto* item = new QTreeWidgetItem({text(e.name), text(e.location), text(e.comment)});
        item->setData(kName, kAddressRole, text(e.address));
        users_->addTopLevelItem(item);
        if (!call_when_listed_.empty() && e.name == call_when_listed_) {
            // Cleared before calling, so only the first matching entry in the first list that
            // contains one is called.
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
    // A row whose address yields no host, or a port of zero or below, starts nothing.
    if (host.empty() || port <= 0)
        return false;
    channel_list().create().start_call(host, static_cast<int>(port), std::nullopt);
    return true;
}

void TDirForm::set_do_not_disturb(bool on) {
    // setChecked emits toggled only when the state changes, so when the main form echoes its own
    // change back here, the exchange ends instead of looping.
    dnd_action_->setChecked(on);
}

bool TDirForm::hidden_on_pal_lists() const {
    return invisible_action_->isChecked();
}

void TDirForm::set_invisible(bool on) {
    set_invisible_setting(on);
    // The client record the refresh sends says it too.
    if (directory_client().connected())
        directory_client().refresh();
}

void TDirForm::refresh_pal_lists() {
    online_list_->clear();
    offline_list_->clear();
    for (const PalRow& pal : pal_rows()) {
        // Names come from information records other users wrote: plain text only.
        auto* item = new QTreeWidgetItem({text(pal.name)});
        // The pal's lamp: lit while presence has it online.
        item->setIcon(0, lamp_icon(Qt::green, pal.online));
        // Only online pals show their address as a tooltip; each pal lands in exactly one of the
        // two lists.
        if (pal.online)
            item->setToolTip(0, text(pal.address));
        (pal.online ? online_list_ : offline_list_)->addTopLevelItem(item);
    }
}

} // namespace kavox
