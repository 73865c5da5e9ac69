/*
 * Builds the update-check dialog and connects it to the shared update controller. The constructor
 * installs callbacks into the controller's hooks, and the destructor clears them. The menu path
 * (check_for_updates) and the login path (offer) both go through present, which centres and shows
 * the window and then calls start_check; start_check either asks the controller to check or
 * replays a stored reply. The update button calls fetch, and the hooks feed status text, the found
 * description, refusals, failures and the saved path back into the widgets. Closing while a
 * download runs asks the user first, and cancels the controller on Yes.
 */
#include "ui/update_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "presence/update_controller.h"

namespace kavox {

namespace {

// The length is passed explicitly, so the whole byte string is converted as UTF-8 and not cut
// short at a zero byte.
QString text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Application-modal and on top, without a nested event loop: the answers that lead here
// arrive inside the idle tick.
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& body) {
    // The box is allocated on the heap and shown without exec, so the caller returns at once.
    // WA_DeleteOnClose frees the box when it is dismissed. Plain-text format keeps server or path
    // text from being read as rich text.
    auto* box = new QMessageBox(icon, title, body, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

} // namespace

TUpdateForm::TUpdateForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName("UpdateForm");
    setWindowTitle("Check for Updates to Kavox");
    auto* layout = new QVBoxLayout(this);
    description_ = new QPlainTextEdit; // the server's description, shown as plain text
    description_->setReadOnly(true);
    layout->addWidget(description_);
    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setTextFormat(Qt::PlainText);
    status_->setAutoFillBackground(true);
    status_->setStyleSheet("QLabel { background: lime; color: black; }");
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    update_button_ = new QPushButton("Click here to Auto Update");
    update_button_->setEnabled(false);
    // The update button starts disabled and is enabled only by the found hook. It is disabled
    // again when a check restarts or a download begins.
    connect(update_button_, &QPushButton::clicked, this, &TUpdateForm::fetch);
    auto* cancel = new QPushButton("Cancel");
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->hide();
    row->addWidget(update_button_);
    row->addWidget(cancel);
    row->addWidget(progress_, 1);
    layout->addLayout(row);
    resize(420, 260);

    // Every lambda below captures this. The destructor resets the hooks so the controller holds
    // none of these lambdas after the form is gone.
    UpdateController::Hooks& hooks = update_controller().hooks();
    hooks.status = [this](const std::string& t) { set_status(t); };
    hooks.found = [this](const UpdateDescription& update) {
        description_->setPlainText(text(update.text));
        update_button_->setEnabled(true);
    };
    hooks.refused = [this](const std::string& why) { set_status(why); };
    // A failed transfer hides the form and reports over the parent window, the same way a refused
    // fetch is reported.
    hooks.download_failed = [this] { give_up(kTransferFailedText); };
    hooks.available = [this](const std::string& path, const UpdateDescription&) { kept(path); };
    // The controller learns from the return value whether the form took the login offer; see
    // offer.
    hooks.auto_update_offer = [this](const vc& reply) { return offer(reply); };
}

TUpdateForm::~TUpdateForm() {
    // Assigning an empty Hooks drops every lambda that captured this form.
    update_controller().hooks() = {};
}

void TUpdateForm::check_for_updates() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // A nil stored answer makes start_check ask the server afresh instead of replaying an earlier
    // login reply.
    stored_answer_ = vc();
    present();
}

bool TUpdateForm::offer(const vc& reply) {
    // offered_ is never cleared, so only the first offer in a run is shown. A visible window
    // refuses the offer and keeps what it already shows.
    if (isVisible() || offered_)
        return false;
    offered_ = true;
    stored_answer_ = reply;
    present();
    return true;
}

void TUpdateForm::present() {
    // Centres the window on its screen when it has one; otherwise it stays where it is.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    start_check();
}

void TUpdateForm::start_check() {
    progress_->setValue(0);
    progress_->hide();
    description_->clear();
    update_button_->setEnabled(false);
    set_status("Checking for updates...");
    // Nil means no reply is held, so the controller is asked to check. Otherwise the stored login
    // reply is handed to the controller as its answer.
    if (stored_answer_.is_nil())
        update_controller().check(false);
    else
        update_controller().answer(stored_answer_, false);
}

void TUpdateForm::fetch() {
    // When the controller will not start a download, the form hides and reports kCantFetchText
    // instead of showing progress.
    if (!update_controller().fetch()) {
        give_up(kCantFetchText);
        return;
    }
    progress_->setValue(0);
    progress_->show();
    update_button_->setEnabled(false);
}

void TUpdateForm::show_progress(const std::string& text_now, int64_t done, int64_t total) {
    set_status(text_now);
    // Total is clamped to at least 1, so a zero total cannot divide by zero. Example: done 300 of
    // total 1200 gives 300*100/1200 = 25 percent.
    progress_->setValue(static_cast<int>(done * 100 / std::max<int64_t>(total, 1)));
}

QString TUpdateForm::status() const {
    return status_->text();
}

void TUpdateForm::set_status(const std::string& t) {
    status_->setText(text(t));
}

void TUpdateForm::give_up(const char* why) {
    // The form is hidden first, and the box is parented to the parent widget so that it is not
    // hidden with the form.
    hide();
    show_box(parentWidget(), QMessageBox::Critical, "Error", why);
}

void TUpdateForm::kept(const std::string& path) {
    // Unlike give_up, the box is parented to this form, which stays visible with a full bar.
    progress_->setValue(100);
    show_box(this, QMessageBox::Information, "Patch download complete",
             "The update is checked and saved as\n" + text(path) +
                 "\nQuit Kavox and install it from there.");
}

bool TUpdateForm::may_close() {
    // Confirmation is needed only while a download runs; otherwise closing proceeds at once.
    if (!update_controller().fetching())
        return true;
    // This box is exec'd, so it waits for the answer. No is the default, so pressing Enter keeps
    // the download.
    QMessageBox question(QMessageBox::Question, "Cancel",
                         "Autoupdate download in progress, are you sure you want to quit?",
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    question.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (question.exec() != QMessageBox::Yes)
        return false;
    // The download is cancelled only after the user answers Yes.
    update_controller().cancel();
    return true;
}

// The Cancel button and the title-bar close both arrive here; Escape arrives through reject. Both
// paths go through may_close.
void TUpdateForm::closeEvent(QCloseEvent* event) {
    if (!may_close()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TUpdateForm::reject() {
    if (may_close())
        QDialog::reject();
}

} // namespace kavox
