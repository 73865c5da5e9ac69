#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "ui/store_inbox.h"
#include "ui/tool_icons.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;

namespace kavox {

class CallWindows;
class KavoxApp;
class LedLamp;
class TAdvertisement;
class TAboutBox;
class TDirForm;
class TMotdForm;
class TUpdateForm;

// The frame of the desktop program: tool bars, menus, the banner, the status bar with its
// lamps, and the area that holds every video, chat and message window.
class TMainForm : public QMainWindow, public AppWindows {
    Q_OBJECT
public:
    explicit TMainForm(KavoxApp& app, QWidget* parent = nullptr);
    ~TMainForm() override;

    bool ask_start_password() override;
    void start_capture_preview() override;
    void place_directory_window() override;
    bool start_banner() override;
    void open_setup_wizard() override;
    void refresh_after_tick() override;
    void refresh_pal_lists() override;
    void blink_message_button() override;
    void show_directory_state(const std::string& text) override;

    // The progress hook: shown while the entropy pool gathers, hidden at 100.
    void set_progress(int percent);
    // A second start asked this instance to come to the front.
    void bring_to_front();
    // The call-offer hook: asks without blocking the tick; the channel gets the answer.
    void offer_call(int channel_id, const std::string& text);

    // The message store's inbox unless a test sets another.
    void set_inbox(InboxAccess inbox) { inbox_ = std::move(inbox); }
    // Message-composition windows the close request asks first.
    void add_composer(QWidget* composer) { composers_.emplace_back(composer); }
    QMdiSubWindow* add_child(QWidget* widget, const QString& title);

    QMdiArea* mdi_area() const { return mdi_; }
    QString panel_text(int panel) const { return panels_[panel]->text(); }
    ToolPicture message_picture() const { return message_picture_; }
    LedLamp* dnd_lamp() const { return dnd_lamp_; }
    LedLamp* squelch_lamp() const { return squelch_lamp_; }
    LedLamp* speaker_lamp() const { return speaker_lamp_; }
    QAction* do_not_disturb_action() const { return dnd_action_; }
    QAction* talk_action() const { return talk_action_; }
    QProgressBar* progress_bar() const { return progress_; }
    TAdvertisement* banner() const { return banner_; }
    TDirForm* directory_window() const { return dir_form_; }
    TUpdateForm* update_window() const { return update_form_; }
    TMotdForm* motd_window() const { return motd_form_; }
    CallWindows& call_windows() { return *call_windows_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_actions();
    void build_tool_bars();
    void build_menus();
    void build_status_bar();
    void show_clock();
    QAction* add_tool(const char* name, ToolPicture picture, const char* hint,
                      void (TMainForm::*handler)());
    bool close_request();
    bool ask_inbox_question();
    void set_do_not_disturb(bool on);
    void show_directory();
    void show_message_browser();
    void hang_up_all();
    void toggle_self_view();
    void push_to_talk();
    void show_setup();
    // Shows the update window; a hidden one asks the server again.
    void check_for_updates();
    void online_help();
    void show_about();
    void new_child();
    void open_child();
    void fill_window_menu();
    void show_not_available(const QString& what);

    KavoxApp& app_;
    QMdiArea* mdi_ = nullptr;
    TAdvertisement* banner_ = nullptr;
    TAboutBox* about_ = nullptr;
    TDirForm* dir_form_ = nullptr;
    QMdiSubWindow* dir_window_ = nullptr;
    TUpdateForm* update_form_ = nullptr;
    TMotdForm* motd_form_ = nullptr;
    std::unique_ptr<CallWindows> call_windows_;
    QProgressBar* progress_ = nullptr;
    QLabel* panels_[4] = {};
    LedLamp* dnd_lamp_ = nullptr;
    LedLamp* squelch_lamp_ = nullptr;
    LedLamp* speaker_lamp_ = nullptr;
    QMenu* window_menu_ = nullptr;
    QAction* dnd_action_ = nullptr;
    QAction* message_action_ = nullptr;
    QAction* preview_action_ = nullptr;
    QAction* talk_action_ = nullptr;
    QAction* cascade_action_ = nullptr;
    QAction* tile_horizontal_action_ = nullptr;
    QAction* tile_vertical_action_ = nullptr;
    QAction* new_action_ = nullptr;
    QAction* open_action_ = nullptr;
    QAction* save_action_ = nullptr;
    QAction* cut_action_ = nullptr;
    QAction* copy_action_ = nullptr;
    QAction* paste_action_ = nullptr;
    ToolPicture message_picture_ = ToolPicture::message;
    InboxAccess inbox_ = message_store_inbox();
    std::vector<QPointer<QWidget>> composers_;
};

} // namespace kavox
