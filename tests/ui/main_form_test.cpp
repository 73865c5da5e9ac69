/*
 * Drives the main window built by MainFormTest through its ticks, dialogs and close paths. Each
 * test calls idle_tick or the form directly, then checks the resulting listeners, lamps, call
 * windows, panel text, inbox callbacks or wizard settings. Modal dialogs are answered by
 * single-shot timers queued before the blocking call. The directory test builds its own loopback
 * listeners, either to hold a connect pending or to let it complete.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "app/kavox_app.h"
#include "app/start_password.h"
#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "core/unique_fd.h"
#include "directory/directory_client.h"
#include "net/net_layer.h"
#include "tests/support/loopback_address.h"
#include "tests/ui/main_form_fixture.h"
#include "ui/advertisement.h"
#include "ui/call_windows.h"
#include "ui/dir_form.h"
#include "ui/led_lamp.h"
#include "ui/main_form.h"
#include "ui/password_dialog.h"
#include "ui/qt_loop.h"
#include "ui/setup_wizard.h"
#include "ui/video_child.h"
#include "values/kt_profile.h"
#include "values/settings.h"

using namespace kavox;

namespace {

// Refuses to close, as a composer with an unsent message does.
class RefusingWindow : public QWidget {
protected:
    // Ignoring the event is what makes close() fail for this window.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

TEST_F(MainFormTest, FirstTickStartsTheBannerAndPlacesTheDirectory) {
    // The banner stays idle until the core ticks.
    EXPECT_FALSE(form_->banner()->started());
    app_.idle_tick();
    EXPECT_TRUE(form_->banner()->started());
    EXPECT_TRUE(form_->directory_window()->isVisible());
}

TEST_F(MainFormTest, StartPasswordDialogLetsOnlyTheRightPasswordStart) {
    // The core's tick runs inside modal loops too; its own first tick is over before the test.
    app_.idle_tick();
    store_start_password("letmein");
    struct Case {
        const char* typed;
        QDialogButtonBox::StandardButton button;
        bool started;
    };
    for (const Case& c : {Case{"letmein", QDialogButtonBox::Ok, true},
                          Case{"letme", QDialogButtonBox::Cancel, false}}) {
        SCOPED_TRACE(c.typed);
        auto form = std::make_unique<TMainForm>(app_);
        // Queued before ask_start_password blocks in its modal loop, so the timer fires inside
        // that loop once the dialog is active; c stays valid until the call returns.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TPasswordDlg*>(QApplication::activeModalWidget());
            // A failed ASSERT here leaves only the lambda, not the test.
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>("Password")->setText(c.typed);
            dialog->findChild<QDialogButtonBox*>()->button(c.button)->click();
        });
        // Each case builds its own form, whose ask_start_password opens the dialog answered above.
        EXPECT_EQ(form->ask_start_password(), c.started);
    }
}

TEST_F(MainFormTest, DoNotDisturbClosesAndReopensBothListenersWithinOneTick) {
    app_.idle_tick();
    ASSERT_NE(net_layer().call_listener(), nullptr);
    ASSERT_NE(net_layer().quick_message_listener(), nullptr);

    // Ticking the main window's entry also ticks the directory window's, before any tick.
    form_->do_not_disturb_action()->setChecked(true);
    EXPECT_TRUE(form_->directory_window()->do_not_disturb_action()->isChecked());
    // The listeners close only on the tick, not when the action is toggled.
    app_.idle_tick();
    EXPECT_EQ(net_layer().call_listener(), nullptr);
    EXPECT_EQ(net_layer().quick_message_listener(), nullptr);
    EXPECT_TRUE(form_->dnd_lamp()->lit());

    // Unticked in the directory window's menu: both menus follow, the listeners return.
    form_->directory_window()->do_not_disturb_action()->setChecked(false);
    EXPECT_FALSE(form_->do_not_disturb_action()->isChecked());
    app_.idle_tick();
    EXPECT_NE(net_layer().call_listener(), nullptr);
    EXPECT_NE(net_layer().quick_message_listener(), nullptr);
    EXPECT_FALSE(form_->dnd_lamp()->lit());
}

// The file devices run on the real clock, so the ticks go on until the lamp answers.
TEST_F(MainFormTest, LampsLightForSpeechSentAndSoundPlayed) {
    auto tick_until_lit = [&](LedLamp* lamp, AudioOutput* playout) {
        // At most 500 rounds of 10 ms, about five seconds, before giving up with the lamp still
        // dark.
        for (int i = 0; i < 500 && !lamp->lit(); ++i) {
            // Only the playback case passes a playout, which is polled each round alongside the
            // tick.
            if (playout)
                playout->poll();
            app_.idle_tick();
            QThread::msleep(10);
        }
        return lamp->lit();
    };
    app_.idle_tick();
    EXPECT_FALSE(form_->squelch_lamp()->lit());
    EXPECT_FALSE(form_->speaker_lamp()->lit());

    std::string error;
    settings().set("codec", "mae hold", "0"); // no squelch: every captured buffer is sent
    ASSERT_NE(channel_list().sources().open_audio_in(error), nullptr) << error;
    EXPECT_TRUE(tick_until_lit(form_->squelch_lamp(), nullptr));

    AudioOutputChannel* output = channel_list().sources().open_audio_out(error);
    ASSERT_NE(output, nullptr) << error;
    std::unique_ptr<AudioMixSend> playout = output->make_playout();
    ASSERT_NE(playout, nullptr);
    // Four full buffers with sequence numbers 0 to 3, queued before any tick plays them.
    for (int64_t sequence = 0; sequence < 4; ++sequence)
        playout->add_packet(AudioBytes(kAudioBufferBytes, 0x10), sequence, nullptr);
    EXPECT_TRUE(tick_until_lit(form_->speaker_lamp(), playout.get()));
    output->release_playout();
}

TEST_F(MainFormTest, ClosingACallsPictureHangsUpThatCallAlone) {
    app_.idle_tick();
    MMChannel& closed = channel_list().create();
    MMChannel& kept = channel_list().create();
    CallWindows& windows = form_->call_windows();
    // Any small picture serves; both windows show the same one.
    ImagePlane picture(16, 16, 1, 128);
    windows.show_call_picture(closed.id(), "bob", picture);
    windows.show_call_picture(kept.id(), "carol", picture);
    ASSERT_NE(windows.window_of(closed.id()), nullptr);
    ASSERT_NE(windows.window_of(kept.id()), nullptr);

    // As the user does it: the window's own close.
    windows.window_of(closed.id())->parentWidget()->close();
    // The closed window is deleted later; flushing deferred deletes lets window_of forget it
    // before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.window_of(closed.id()), nullptr);
    EXPECT_FALSE(closed.open());
    // kByUser shows that the window's close, not the network, ended the call.
    EXPECT_EQ(closed.close_reason(), MMChannel::kByUser);
    EXPECT_TRUE(kept.open());
    EXPECT_NE(windows.window_of(kept.id()), nullptr);
}

TEST_F(MainFormTest, MessageButtonBlinksOnlyWhileUnreadMessagesWait) {
    bool unread = false;
    InboxAccess inbox;
    inbox.has_unviewed = [&] { return unread; };
    form_->set_inbox(inbox);
    // With nothing unread, the button shows its plain picture.
    form_->blink_message_button();
    EXPECT_EQ(form_->message_picture(), ToolPicture::message);
    unread = true;
    std::vector<ToolPicture> seen;
    for (int i = 0; i < 3; ++i) {
        form_->blink_message_button();
        seen.push_back(form_->message_picture());
    }
    // While messages wait, each call flips between lit and plain, starting from the plain picture.
    EXPECT_EQ(seen, (std::vector{ToolPicture::message_lit, ToolPicture::message,
                                 ToolPicture::message_lit}));
    // Read meanwhile: back to picture 11 at once, and it stays there.
    unread = false;
    form_->blink_message_button();
    form_->blink_message_button();
    EXPECT_EQ(form_->message_picture(), ToolPicture::message);
}

TEST_F(MainFormTest, DirectoryPanelFollowsTheConnection) {
    EXPECT_EQ(directory_panel_after_timer(), "No Directory");

    // A listener whose backlog is full leaves the next connect pending.
    std::string host = testing_support::own_loopback_address(1);
    UniqueFd full(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With backlog 0 the queue fills after one or a few connects; later ones stay in progress,
    // which the poll below detects.
    ASSERT_EQ(::listen(full.get(), 0), 0);
    // The bind used port 0, so the system chose one; getsockname reads it back for the server
    // string.
    socklen_t length = sizeof address;
    ::getsockname(full.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::string server = host + ":" + std::to_string(ntohs(address.sin_port));
    std::vector<UniqueFd> fillers;
    // Connects until one stays unwritable for 200 ms, meaning the queue had no room for it, with
    // 16 tries at most.
    for (bool pending = false; !pending && fillers.size() < 16;) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd wait{fillers.back().get(), POLLOUT, 0};
        pending = ::poll(&wait, 1, 200) == 0;
    }
    // The client's connect is now left pending, which the panel shows as connecting.
    ASSERT_EQ(directory_client().connect(server, ""), 1);
    EXPECT_EQ(directory_panel_after_timer(), "Connecting...");

    // Accepted: the list is awaited, then online.
    directory_client().disconnect();
    UniqueFd open(::socket(AF_INET, SOCK_STREAM, 0));
    // Port back to 0, so the second listener gets a fresh port of its own on the same address.
    address.sin_port = 0;
    ASSERT_EQ(::bind(open.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(open.get(), 4), 0);
    ::getsockname(open.get(), reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_EQ(directory_client().connect(host + ":" + std::to_string(ntohs(address.sin_port)), ""),
              1);
    EXPECT_EQ(directory_panel_after_timer(), "Fetching directory...");
    directory_client().set_fetching(false); // what the first list does
    EXPECT_EQ(directory_panel_after_timer(), "Online");
}

TEST_F(MainFormTest, ARefusingComposerKeepsTheMainWindowAndTheOtherComposersOpen) {
    auto refusing = std::make_unique<RefusingWindow>();
    auto other = std::make_unique<QWidget>();
    refusing->show();
    other->show();
    form_->add_composer(refusing.get());
    form_->add_composer(other.get());
    // One refusing composer stops the whole close, and no other composer is closed in its place.
    EXPECT_FALSE(form_->close());
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(refusing->isVisible());
    EXPECT_TRUE(other->isVisible());
}

TEST_F(MainFormTest, CloseWithAnEmptyInboxAsksNothing) {
    bool dialog_shown = true;
    // dialog_shown starts true, so only the timer actually running can clear it, and it is cleared
    // only when no modal dialog is open.
    answer_next_dialog("Cancel", &dialog_shown);
    EXPECT_TRUE(form_->close());
    // Runs the queued timer now that close has returned.
    QApplication::processEvents();
    EXPECT_FALSE(dialog_shown);
}

TEST_F(MainFormTest, InboxQuestionAnswersDecideTheClose) {
    struct Case {
        const char* button;
        bool closes, saved, discarded, browser_shown;
    };
    const Case cases[] = {
        {"Cancel", false, false, false, true},
        {"&Leave them for my next session", true, false, false, false},
        {"&Save them", true, true, false, false},
        {"&Discard them", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        bool saved = false, discarded = false, browser_shown = false;
        InboxAccess inbox;
        // Two messages waiting makes close ask what to do with them.
        inbox.count = [] { return size_t{2}; };
        inbox.save_all = [&] { saved = true; };
        inbox.discard_all = [&] { discarded = true; };
        inbox.show_browser = [&] { browser_shown = true; };
        form_->set_inbox(inbox);
        // Shown again because the earlier cases closed the form.
        form_->show();
        answer_next_dialog(c.button);
        // Only Cancel keeps the window open, and it opens the browser instead.
        EXPECT_EQ(form_->close(), c.closes);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(discarded, c.discarded);
        EXPECT_EQ(browser_shown, c.browser_shown);
    }
}

TEST_F(MainFormTest, WizardOffersBroadbandFirstAndFinishingSetsItsRates) {
    app_.state().wizard_pending = true;
    app_.idle_tick(); // opens the wizard
    ASSERT_TRUE(app_.state().wizard_running);
    // The wizard is a child of the form, so findChild reaches it.
    auto* wizard = form_->findChild<TSetupWizard*>();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->link_kind(), kBroadbandKind);
    wizard->nickname()->setText("alice");
    // Accepting with broadband still the chosen kind is what sets both rates to 1000.
    wizard->accept();
    EXPECT_FALSE(app_.state().wizard_running);
    EXPECT_FALSE(app_.state().wizard_pending);
    EXPECT_EQ(settings().rates.link_speed, "1000");
    EXPECT_EQ(settings().rates.link_speed_recv, "1000");
    EXPECT_EQ(settings().user.username, "alice");
    // Finishing also writes 0 for dowiz in the Admin profile, which is read here with default 1.
    EXPECT_EQ(KtTProfile("Admin").get_int("dowiz", 1), 0);
}
