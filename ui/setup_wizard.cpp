/*
 * The first-start setup wizard fills its fields from the current settings and offers broadband
 * first. On accept it writes the chosen nickname, location, link rates, audio choice and capture
 * device into the settings records. It stores a start password only when one was typed, saves the
 * records and clears the profile's "dowiz" flag. Whether the wizard is finished or cancelled, the
 * finished handler clears the app's running and pending flags.
 */
#include "ui/setup_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizardPage>

#include "app/kavox_app.h"
#include "app/start_password.h"
#include "media/video_input.h"
#include "values/kt_profile.h"
#include "values/settings.h"

namespace kavox {

// The modem kinds' rates are those of the setup dialog. At 15 kbit/s, the first start's
// default, a video call shows half a picture a second, so broadband is offered first.
const LinkKind kLinkKinds[5] = {
    {"Regular Modem", 20, 30, "5"},
    {"DSL or ISDN", 128, 128, "10"},
    {"Cable Modem", 256, 256, "12"},
    {"Custom (keep the current rates)", 0, 0, nullptr},
    {"Broadband (1 Mbit/s or more)", 1000, 1000, "15"},
};

namespace {

// Builds a page with a title and a wrapped label; addPage makes the wizard its owner.
QWizardPage* text_page(const QString& title, const QString& text) {
    auto* page = new QWizardPage;
    page->setTitle(title);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    return page;
}

// The consent: "Next" stays disabled until the user agrees.
class AccessPage : public QWizardPage {
public:
    AccessPage() {
        setTitle("Access");
        auto* layout = new QVBoxLayout(this);
        auto* note = new QLabel("Kavox connects you directly to the people you call: they "
                                "learn your Internet address, and you learn theirs. Your "
                                "nickname, location and comment are shown in the directory.");
        note->setWordWrap(true);
        layout->addWidget(note);
        agree_ = new QRadioButton("Agree");
        auto* decline = new QRadioButton("Decline");
        layout->addWidget(agree_);
        layout->addWidget(decline);
        // Agree starts checked, so Next is enabled until the user picks Decline.
        agree_->setChecked(true);
        // Both radio buttons share one parent and are auto-exclusive, so choosing Decline unchecks
        // Agree. The toggled signal then makes the wizard ask isComplete again.
        connect(agree_, &QRadioButton::toggled, this, &QWizardPage::completeChanged);
    }
    bool isComplete() const override { return agree_->isChecked(); }

private:
    QRadioButton* agree_;
};

} // namespace

TSetupWizard::TSetupWizard(KavoxApp& app, QWidget* parent) : QWizard(parent), app_(app) {
    setObjectName("SetupWizard");
    setWindowTitle("Kavox Setup");
    // Closed either way the tick goes on; a wizard not finished is offered at the next start.
    connect(this, &QDialog::finished, this, [this] {
        app_.state().wizard_running = false;
        app_.state().wizard_pending = false;
    });
    addPage(text_page("Welcome", "This wizard sets up Kavox for your first calls. Every "
                                 "choice can be changed later."));
    addPage(new AccessPage);

    auto* user = new QWizardPage;
    user->setTitle("About you");
    auto* user_form = new QFormLayout(user);
    const UserConfigXfer& config = settings().user;
    nickname_ = new QLineEdit(QString::fromStdString(config.username));
    nickname_->setMaxLength(50);
    // The Location field is read from, and written back to, the first_name record.
    location_ = new QLineEdit(QString::fromStdString(config.first_name));
    location_->setMaxLength(50);
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    user_form->addRow("Nickname", nickname_);
    user_form->addRow("Location", location_);
    user_form->addRow("Password to start Kavox (blank: none)", password_);
    addPage(user);

    auto* network = new QWizardPage;
    network->setTitle("Network");
    auto* network_layout = new QVBoxLayout(network);
    network_layout->addWidget(new QLabel("How are you connected to the Internet?"));
    link_kinds_ = new QButtonGroup(this);
    // Each button's id is its index in kLinkKinds, so checkedId indexes the table directly in
    // accept.
    for (int i = 0; i < 5; ++i) {
        auto* choice = new QRadioButton(kLinkKinds[i].name);
        link_kinds_->addButton(choice, i);
        network_layout->addWidget(choice);
    }
    set_link_kind(kBroadbandKind);
    audio_ = new QCheckBox("Talk and listen in my calls (send and receive audio)");
    audio_->setChecked(true);
    network_layout->addWidget(audio_);
    addPage(network);

    // With no capture device the video page is not added and devices_ stays null, which makes
    // accept skip the video settings.
    if (!media_state().capture_devices.empty()) {
        auto* video = new QWizardPage;
        video->setTitle("Video source");
        auto* video_layout = new QVBoxLayout(video);
        devices_ = new QListWidget;
        for (const CaptureDeviceInfo& device : media_state().capture_devices)
            devices_->addItem(QString::fromStdString(device.description));
        // The first device is preselected, so a user who just clicks Next keeps it.
        devices_->setCurrentRow(0);
        video_layout->addWidget(devices_);
        addPage(video);
    }
}

TSetupWizard::~TSetupWizard() = default;

// Returns the id of the checked button, which is also its kLinkKinds index.
int TSetupWizard::link_kind() const {
    return link_kinds_->checkedId();
}

void TSetupWizard::set_link_kind(int kind) {
    link_kinds_->button(kind)->setChecked(true);
}

void TSetupWizard::accept() {
    settings().set("user", "username", nickname_->text().toStdString());
    settings().set("user", "first_name", location_->text().toStdString());
    const LinkKind& link = kLinkKinds[link_kind()];
    // The Custom entry has a null frame rate, so choosing it leaves every rate record as it was.
    // DSL writes 128 for send, receive and expected rate, and "10" as the frame rate.
    if (link.max_frame_rate) {
        settings().set("rates", "link speed", std::to_string(link.send_kbps));
        settings().set("rates", "link speed recv", std::to_string(link.receive_kbps));
        // The expected rate takes the receive rate.
        settings().set("rates", "expected rate", std::to_string(link.receive_kbps));
        settings().set("rates", "max frame rate", link.max_frame_rate);
    }
    // One checkbox sets both sending and receiving audio.
    const char* audio = audio_->isChecked() ? "1" : "0";
    settings().set("conn remote", "connsend_audio", audio);
    settings().set("conn remote", "connrecv_audio", audio);
    if (devices_ && devices_->currentRow() >= 0) {
        // The list rows were filled in capture_devices order, so the current row indexes that
        // vector.
        const CaptureDeviceInfo& device = media_state().capture_devices[devices_->currentRow()];
        settings().video_input.device_name = device.path;
        // The device index is narrowed to uint8_t for the record.
        settings().video_input.device_index = static_cast<uint8_t>(device.index);
        settings().video_input.select(VideoSource::Vfw);
    }
    // A blank field leaves any stored password unchanged.
    if (!password_->text().isEmpty())
        store_start_password(password_->text().toStdString());
    settings().save_records();
    // Written only here on accept, after the records are saved; cancelling leaves the flag set.
    KtTProfile("Admin").set_int("dowiz", 0);
    // Closing the wizard emits finished, which clears the app's wizard flags.
    QWizard::accept();
}

} // namespace kavox
