/*
 * Builds the main frame: an MDI area holding the directory window, the call and self-view windows
 * and plain child windows, with tool bars, menus and a black status bar of text panels and lamps.
 * The constructor creates mdi_ first and runs build_actions before the tool bars and menus, which
 * add those actions. It installs the motd and transfer-progress hooks, and the destructor clears
 * them so they never reach a destroyed form. refresh_after_tick syncs the talk button, panels and
 * lamps from process state and drives CallWindows::refresh. Quitting runs through close_request.
 */
#include "ui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include "app/kavox_app.h"
#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "core/ui_hooks.h"
#include "directory/directory_client.h"
#include "media/audio_system.h"
#include "presence/update_controller.h"
#include "ui/about_box.h"
#include "ui/advertisement.h"
#include "ui/browser_launch.h"
#include "ui/call_windows.h"
#include "ui/dir_form.h"
#include "ui/inbox_quit_dialog.h"
#include "ui/led_lamp.h"
#include "ui/mdi_arrange.h"
#include "ui/motd_form.h"
#include "ui/password_dialog.h"
#include "ui/setup_wizard.h"
#include "ui/update_form.h"

namespace kavox {

namespace {

constexpr const char* kHelpPage = "https://kavox.example.org/help/";
// Widths of the four status panels: panel 0 shows the directory state, panel 2 the clock and panel
// 3 the Invisible marker.
constexpr int kPanelWidths[4] = {100, 100, 130, 100};

} // namespace

TMainForm::TMainForm(KavoxApp& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setObjectName("MainForm");
    setWindowTitle("Kavox 4");
    setWindowIcon(product_icon());
    resize(794, 594);
    // Created before build_actions, whose window actions connect to mdi_ and would otherwise be
    // given a null pointer.
    mdi_ = new QMdiArea;
    mdi_->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(mdi_);
    build_actions();
    build_tool_bars();
    build_menus();
    build_status_bar();
    about_ = new TAboutBox(this);
    dir_form_ = new TDirForm;
    dir_window_ = add_child(dir_form_, "Directory");
    dir_window_->hide();
    // The directory window's Do Not Disturb item drives the frame's item, whose own handler then
    // updates the process state.
    connect(dir_form_, &TDirForm::do_not_disturb_toggled, dnd_action_, &QAction::setChecked);
    call_windows_ = std::make_unique<CallWindows>(*mdi_);
    update_form_ = new TUpdateForm(this);
    motd_form_ = new TMotdForm(this);
    UiHooks& hooks = ui_hooks();
    hooks.motd = [this](const std::string& message, bool update) {
        motd_form_->show_message(message, update);
    };
    // Only the update's download has a window that shows its progress.
    hooks.transfer_progress = [this](int id, const std::string& text, int64_t done, int64_t total) {
        if (id == update_controller().download_id())
            update_form_->show_progress(text, done, total);
    };
}

TMainForm::~TMainForm() {
    ui_hooks().motd = nullptr;
    ui_hooks().transfer_progress = nullptr;
}

QMdiSubWindow* TMainForm::add_child(QWidget* widget, const QString& title) {
    QMdiSubWindow* window = mdi_->addSubWindow(widget);
    window->setWindowTitle(title);
    return window;
}

QAction* TMainForm::add_tool(const char* name, ToolPicture picture, const char* hint,
                             void (TMainForm::*handler)()) {
    // The hint doubles as the action's text and tooltip, and each trigger calls the given member
    // on this form.
    auto* action = new QAction(tool_icon(picture), hint, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    connect(action, &QAction::triggered, this, handler);
    return action;
}

void TMainForm::build_actions() {
    new_action_ = new QAction("&New", this);
    new_action_->setShortcut(QKeySequence("Ctrl+N"));
    connect(new_action_, &QAction::triggered, this, &TMainForm::new_child);
    open_action_ = new QAction("&Open...", this);
    open_action_->setShortcut(QKeySequence("Ctrl+O"));
    connect(open_action_, &QAction::triggered, this, &TMainForm::open_child);
    save_action_ = new QAction("&Save", this);
    save_action_->setShortcut(QKeySequence("Ctrl+S"));
    // Cut, copy and paste act on the focused text control.
    auto edit_action = [this](const char* text, const char* keys, void (QTextEdit::*op)()) {
        auto* action = new QAction(text, this);
        action->setShortcut(QKeySequence(keys));
        connect(action, &QAction::triggered, this, [op] {
            // Acts only when the focused widget is a QTextEdit; anywhere else the shortcut does
            // nothing.
            if (auto* edit = qobject_cast<QTextEdit*>(QApplication::focusWidget()))
                (edit->*op)();
        });
        return action;
    };
    cut_action_ = edit_action("Cu&t", "Ctrl+X", &QTextEdit::cut);
    copy_action_ = edit_action("&Copy", "Ctrl+C", &QTextEdit::copy);
    paste_action_ = edit_action("&Paste", "Ctrl+V", &QTextEdit::paste);
    cascade_action_ = new QAction("&Cascade", this);
    connect(cascade_action_, &QAction::triggered, mdi_, &QMdiArea::cascadeSubWindows);
    tile_horizontal_action_ = new QAction("Tile &Horizontally", this);
    connect(tile_horizontal_action_, &QAction::triggered, this,
            [this] { tile_children(*mdi_, Qt::Vertical); });
    tile_vertical_action_ = new QAction("Tile &Vertically", this);
    connect(tile_vertical_action_, &QAction::triggered, this,
            [this] { tile_children(*mdi_, Qt::Horizontal); });
}

void TMainForm::build_tool_bars() {
    // Holds the template file, edit and window actions but stays hidden; the working tool bar is
    // ToolBar1 below.
    auto* templates = addToolBar("ToolBar2");
    templates->setObjectName("ToolBar2");
    templates->addActions({new_action_, open_action_, save_action_, cut_action_, copy_action_,
                           paste_action_, cascade_action_, tile_horizontal_action_,
                           tile_vertical_action_});
    templates->hide();

    auto* main_bar = addToolBar("ToolBar1");
    main_bar->setObjectName("ToolBar1");
    main_bar->setIconSize(QSize(48, 48));
    main_bar->setMovable(false);
    main_bar->addAction(add_tool("ToolButton12", ToolPicture::directory, "Show Directory",
                                 &TMainForm::show_directory));
    main_bar->addSeparator();
    message_action_ = add_tool("popup_qm", ToolPicture::message, "Show QM Browser",
                               &TMainForm::show_message_browser);
    main_bar->addAction(message_action_);
    main_bar->addAction(add_tool("hangup_button", ToolPicture::hangup, "Hangup all calls",
                                 &TMainForm::hang_up_all));
    main_bar->addSeparator();
    preview_action_ = add_tool("preview_button", ToolPicture::self_view, "Toggle Self View",
                               &TMainForm::toggle_self_view);
    preview_action_->setCheckable(true);
    // Starts checked, so start_capture_preview opens the self view as soon as it is called.
    preview_action_->setChecked(true);
    main_bar->addAction(preview_action_);
    QAction* chat = add_tool("show_chatbox", ToolPicture::chat, "Toggle public chat box",
                             &TMainForm::show_directory);
    chat->setCheckable(true);
    // Hidden, and triggering it only shows the directory.
    chat->setVisible(false);
    main_bar->addAction(chat);
    talk_action_ =
        add_tool("talk_button", ToolPicture::talk, "Push to send audio", &TMainForm::push_to_talk);
    // Checked means talking: push_to_talk unmutes while the button is down, and refresh_after_tick
    // resets it from the muted flag.
    talk_action_->setCheckable(true);
    talk_action_->setIconText("Talk");
    main_bar->addAction(talk_action_);
    main_bar->addSeparator();
    main_bar->addAction(add_tool("options_button", ToolPicture::setup, "Show setup dialog",
                                 &TMainForm::show_setup));
    main_bar->addSeparator();

    // Puts the banner bar on its own row under the main tool bar.
    addToolBarBreak();
    auto* banner_bar = addToolBar("ToolBar3");
    banner_bar->setObjectName("ToolBar3");
    banner_bar->setMovable(false);
    banner_ = new TAdvertisement;
    banner_bar->addWidget(banner_);
    banner_bar->addSeparator();
    // The directory server counts banner changes and clicks.
    connect(banner_, &TAdvertisement::banner_changed, this,
            [] { directory_client().request("ad-note", {vc("chg")}, {}); });
    connect(banner_, &TAdvertisement::banner_clicked, this,
            [] { directory_client().request("ad-note", {vc("clk")}, {}); });

    auto* picture_bar = addToolBar("ToolBar4");
    picture_bar->setObjectName("ToolBar4");
    picture_bar->addAction(new QAction(tool_icon(ToolPicture::banner_button), "", this));
    picture_bar->hide();
}

void TMainForm::build_menus() {
    QMenu* file = menuBar()->addMenu("&File");
    // The template items stay hidden; their shortcuts work through the frame itself.
    addActions({new_action_, open_action_, save_action_});
    for (const char* text : {"&New", "&Open...", "&Close", "&Save", "Save &As..."})
        file->addAction(text)->setVisible(false);
    dnd_action_ = file->addAction("&Do Not Disturb");
    dnd_action_->setCheckable(true);
    connect(dnd_action_, &QAction::toggled, this, &TMainForm::set_do_not_disturb);
    file->addSeparator();
    file->addAction("Check for Updates to Kavox...", this, &TMainForm::check_for_updates);
    file->addSeparator();
    // Exit goes through close, so closeEvent and close_request can still refuse.
    file->addAction("E&xit", this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addActions({cut_action_, copy_action_, paste_action_});

    window_menu_ = menuBar()->addMenu("&Window");
    // Rebuilt each time the menu opens, so the numbered window list matches the current children.
    connect(window_menu_, &QMenu::aboutToShow, this, &TMainForm::fill_window_menu);
    fill_window_menu();

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("&Online Help", this, &TMainForm::online_help);
    help->addSeparator();
    help->addAction("&About...", this, &TMainForm::show_about);

    QMenu* test = menuBar()->addMenu("Test");
    test->menuAction()->setVisible(false);
    test->addAction("cfg", this, &TMainForm::show_setup);
    test->addAction("msg", this, &TMainForm::show_message_browser);
    test->addAction("wiz", this, &TMainForm::open_setup_wizard);
    // Both raise an unhandled error, which the crash path reports at the next start.
    test->addAction("dump", this, [] { throw std::runtime_error("dump"); });
    test->addAction("panic", this, [] { throw std::runtime_error("panic"); });
}

void TMainForm::fill_window_menu() {
    // clear deletes only the actions the menu owns; the cascade and tile actions belong to the
    // frame and survive to be added again.
    window_menu_->clear();
    window_menu_->addAction(cascade_action_);
    window_menu_->addAction(tile_horizontal_action_);
    window_menu_->addAction(tile_vertical_action_);
    window_menu_->addAction("&Minimize All", this, [this] { minimize_children(*mdi_); });
    window_menu_->addAction("&Arrange All", this, [this] { arrange_minimized(*mdi_); });
    QList<QMdiSubWindow*> children = mdi_->subWindowList();
    if (children.isEmpty())
        return;
    window_menu_->addSeparator();
    int number = 1;
    for (QMdiSubWindow* child : children) {
        // Hidden children, such as the directory before it is placed, get no number: with a hidden
        // directory and two call windows, the items read &1 and &2.
        if (!child->isVisible())
            continue;
        QAction* item =
            window_menu_->addAction(QString("&%1 %2").arg(number++).arg(child->windowTitle()), this,
                                    [this, child] { mdi_->setActiveSubWindow(child); });
        item->setCheckable(true);
        item->setChecked(child == mdi_->activeSubWindow());
    }
}

void TMainForm::build_status_bar() {
    progress_ = new QProgressBar;
    progress_->setObjectName("ProgressBar1");
    progress_->setRange(0, 100);
    progress_->setMaximumWidth(200);
    // Hidden until set_progress receives a value below 100.
    progress_->hide();
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    bar->setStyleSheet("QStatusBar { background: black; } QLabel { color: lime; }");
    bar->addWidget(progress_);
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel;
        // Plain text at a fixed width means markup in the shown text is never interpreted and long
        // text never resizes the bar.
        panels_[i]->setTextFormat(Qt::PlainText);
        panels_[i]->setFixedWidth(kPanelWidths[i]);
        bar->addPermanentWidget(panels_[i]);
    }
    dnd_lamp_ = new LedLamp("IAgaloLED_dnd", Qt::green);
    squelch_lamp_ = new LedLamp("IAgaloLED_squelch", Qt::green);
    speaker_lamp_ = new LedLamp("IAgaloLED_spk", Qt::black);
    for (LedLamp* lamp : {dnd_lamp_, squelch_lamp_, speaker_lamp_})
        bar->addPermanentWidget(lamp);
    // Fills the clock panel at once instead of waiting for the first directory state.
    show_clock();
}

bool TMainForm::ask_start_password() {
    return TPasswordDlg::ask_start_password(this);
}

void TMainForm::start_capture_preview() {
    // Opens the self view only while the button is checked; set_self_view further requires a video
    // source.
    if (preview_action_->isChecked())
        toggle_self_view();
}

void TMainForm::place_directory_window() {
    dir_window_->show();
    QRect area = mdi_->viewport()->rect();
    QSize size = dir_window_->size();
    // Puts the window in the viewport's bottom-right corner: an 800 by 600 viewport and a 500 by
    // 400 window give (300, 200), and a window wider than the viewport is clamped to x 0.
    dir_window_->move(std::max(0, area.width() - size.width()),
                      std::max(0, area.height() - size.height()));
    // Fills the pal lists and starts the directory connection once the window is placed.
    dir_form_->refresh_pal_lists();
    dir_form_->connect_to_server();
}

bool TMainForm::start_banner() {
    return banner_->start();
}

void TMainForm::open_setup_wizard() {
    auto* wizard = new TSetupWizard(app_, this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
}

void TMainForm::refresh_after_tick() {
    const ProcessState& state = app_.state();
    // The talk button follows the muted flag, so a mute changed elsewhere shows on the next
    // refresh.
    talk_action_->setChecked(!state.audio_muted);
    panels_[3]->setText(dir_form_->hidden_on_pal_lists() ? "Invisible" : "");
    dnd_lamp_->set_lit(state.do_not_disturb);
    const AudioSourceChannel* microphone = channel_list().sources().audio_in();
    squelch_lamp_->set_lit(microphone && microphone->sending_speech());
    speaker_lamp_->set_lit(audio_system().output_playing());
    // CallWindows limits its own repaints, so calling it on every refresh paints pictures at most
    // once per 40 ms.
    call_windows_->refresh();
}

void TMainForm::refresh_pal_lists() {
    dir_form_->refresh_pal_lists();
}

void TMainForm::blink_message_button() {
    ToolPicture next = ToolPicture::message;
    // While anything is unviewed, the picture alternates on each call, from plain to lit and then
    // back to plain; with nothing unviewed it settles on plain.
    if (inbox_.has_unviewed() && message_picture_ == ToolPicture::message)
        next = ToolPicture::message_lit;
    // A new icon repaints the tool bar: none while nothing blinks.
    if (next == message_picture_)
        return;
    // Stored so the next call knows which picture is showing.
    message_picture_ = next;
    message_action_->setIcon(tool_icon(message_picture_));
}

void TMainForm::show_directory_state(const std::string& text) {
    panels_[0]->setText(QString::fromStdString(text));
    // The clock rides on the same second, so an idle program wakes no more often.
    show_clock();
}

// Minutes only: the panel then changes, and repaints, once a minute (a label ignores the
// text it already shows).
void TMainForm::show_clock() {
    panels_[2]->setText(QDateTime::currentDateTime().toString("hh:mm  yyyy-MM-dd"));
}

void TMainForm::set_progress(int percent) {
    // A value of 100 or more hides the bar: 40 shows it at 40 percent, and 100 hides it.
    progress_->setValue(percent);
    progress_->setVisible(percent < 100);
}

void TMainForm::bring_to_front() {
    // A minimized frame is restored first, since raising alone would leave it minimized.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TMainForm::offer_call(int channel_id, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Question, "Kavox 4", QString::fromStdString(text),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText); // the caller's name and location come from the peer
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The channel is looked up by id when the box closes, because the call may have ended
    // meanwhile; in that case the answer is dropped.
    connect(box, &QMessageBox::finished, this, [box, channel_id] {
        MMChannel* channel = channel_list().find(channel_id);
        if (!channel)
            return;
        // Only Yes accepts; No, Escape or closing the box rejects the call.
        bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        channel->answer(yes ? CallAnswer::accept : CallAnswer::reject);
    });
    // open returns at once, so the event loop carries on while the question waits.
    box->open();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (close_request())
        event->accept();
    else
        event->ignore();
}

bool TMainForm::close_request() {
    // Each open composer is asked to close in turn; the first that refuses stops the quit and
    // leaves the later ones open.
    for (QPointer<QWidget>& composer : composers_) {
        if (composer && !composer->close())
            return false;
    }
    // Cleared only after every composer has closed, so a refused quit keeps the remaining entries.
    composers_.clear();
    if (inbox_.count() > 0)
        return ask_inbox_question();
    return true;
}

bool TMainForm::ask_inbox_question() {
    TInboxQuitDialog dialog(this);
    switch (dialog.ask()) {
    case TInboxQuitDialog::Answer::save:
        // save_all and discard_all are optional callbacks; when one is unset, the answer still
        // lets the program close.
        if (inbox_.save_all)
            inbox_.save_all();
        return true;
    case TInboxQuitDialog::Answer::discard:
        if (inbox_.discard_all)
            inbox_.discard_all();
        return true;
    case TInboxQuitDialog::Answer::leave:
        return true;
    case TInboxQuitDialog::Answer::cancel:
        break;
    }
    // Cancel keeps the program open and shows the message browser so the user can deal with the
    // messages.
    show_message_browser();
    return false;
}

void TMainForm::set_do_not_disturb(bool on) {
    app_.state().do_not_disturb = on;
    // The directory form's item is synced too, and since its toggled signal fires only on a real
    // change, the echo stops there.
    dir_form_->set_do_not_disturb(on);
    if (!on)
        return;
    // Message transfers stop now; the next tick closes the listeners.
    for (int id : channel_list().ids()) {
        MMChannel* channel = channel_list().find(id);
        // Only open quick-message channels close; calls stay up, the opposite of hang_up_all.
        if (channel && channel->quick_message() && channel->open())
            channel->close(MMChannel::kByUser);
    }
}

void TMainForm::show_directory() {
    // showNormal both reveals the directory window if hidden and restores it if minimized.
    dir_window_->showNormal();
    mdi_->setActiveSubWindow(dir_window_);
    dir_form_->refresh();
}

void TMainForm::show_message_browser() {
    if (inbox_.show_browser)
        inbox_.show_browser();
    else
        show_not_available("The message browser");
}

void TMainForm::hang_up_all() {
    for (int id : channel_list().ids()) {
        MMChannel* channel = channel_list().find(id);
        // Quick-message channels are skipped, so message transfers survive a hang-up.
        if (channel && !channel->quick_message() && channel->open())
            channel->close(MMChannel::kByUser);
    }
}

void TMainForm::toggle_self_view() {
    call_windows_->set_self_view(preview_action_->isChecked());
}

void TMainForm::push_to_talk() {
    bool down = talk_action_->isChecked();
    // Checked means talking, so muted is the inverse, and the audio system receives the same
    // state.
    app_.state().audio_muted = !down;
    audio_system().set_talk(down);
}

void TMainForm::show_setup() {
    show_not_available("The setup dialog");
}

void TMainForm::check_for_updates() {
    update_form_->check_for_updates();
}

void TMainForm::show_not_available(const QString& what) {
    // The setup dialog, and the message browser when no browser callback is set, both end up here.
    QMessageBox::information(this, "Kavox 4", what + " is not available in this version.");
}

void TMainForm::online_help() {
    open_in_browser(this, kHelpPage, " for online help.");
}

void TMainForm::show_about() {
    about_->exec();
}

void TMainForm::new_child() {
    int count = static_cast<int>(mdi_->subWindowList().size());
    // The count includes every sub-window, the hidden directory too: with only the directory
    // present, the first new child is NONAME2.
    add_child(new QWidget, QString("NONAME%1").arg(count + 1))->show();
}

void TMainForm::open_child() {
    QString file = QFileDialog::getOpenFileName(this, "Open", {}, "All files (*.*)");
    // Only the file name becomes the child's title; a cancelled dialog returns an empty name and
    // adds nothing.
    if (!file.isEmpty())
        add_child(new QWidget, QFileInfo(file).fileName())->show();
}

} // namespace kavox
