// The windows of presence and the server's notices: the pal lists, invisibility, the
// message of the day and the update window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "call/transfer_channel.h"
#include "call/transfer_list.h"
#include "core/unique_fd.h"
#include "directory/directory_client.h"
#include "messages/message_store.h"
#include "presence/server_notices.h"
#include "presence/update_controller.h"
#include "presence/update_description.h"
#include "tests/ui/main_form_fixture.h"
#include "ui/dir_form.h"
#include "ui/motd_form.h"
#include "ui/update_form.h"
#include "values/kt_profile.h"
#include "values/vector_of.h"

using namespace kavox;

namespace {

// Builds a string value from the bytes of the text.
vc text(const std::string& s) {
    return vc(std::string_view(s));
}

// Reads a value back as text for comparisons. A value that checked_bytes rejects becomes "(not a
// string)", so a wrong type shows as a failed string match.
std::string word(const vc& value) {
    auto bytes = checked_bytes(value);
    return bytes ? std::string(*bytes) : std::string("(not a string)");
}

// [command, data] as the presence server sends it.
vc from_server(const char* command, const vc& data) {
    return vector_of({text(command), data});
}

// One entry of a login or on list: the uid, the address as host:port text, and a third string that
// every pal here shares.
vc online_item(const std::string& uid, const char* address) {
    return vector_of({text(uid), text(address), text("kavox48")});
}

// The rows of a pal list: name, and whether its lamp is lit green.
std::vector<std::pair<QString, bool>> rows(QTreeWidget* list) {
    std::vector<std::pair<QString, bool>> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        // The icon is rendered at 16x16 and only its centre pixel is sampled. Only pure green
        // counts as lit, so every other colour reads as false.
        QImage lamp = item->icon(0).pixmap(16, 16).toImage();
        out.emplace_back(item->text(0), lamp.pixelColor(8, 8) == QColor(Qt::green));
    }
    return out;
}

// Shapes a reply as [[request name, 1], result]. The controller's answer and the hooks'
// update_offer both take it in this form in these tests.
vc check_update_reply(const vc& result) {
    return vector_of({vector_of({text("check-update"), vc(1)}), result});
}

// The description of the offered release; the update window must show exactly this once a newer
// release is answered.
constexpr const char* kNewerText = "Kavox 4.91: sharper video";

// Encodes a release description as a value. Host and port say where the package is fetched from,
// so the download tests point them at a local socket.
vc newer_update(const std::string& host = "10.0.0.1", long port = 6702) {
    return update_description_value(
        UpdateDescription{kNewerText, "2.97beta-kavox50", host, port, "pkg.bin", 5000, "sig"});
}

// Finds a menu action by its exact caption, ampersand included; returns nullptr when no child
// action matches.
QAction* menu_item(QWidget& window, const QString& caption) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == caption)
            return action;
    return nullptr;
}

// The open message box with that text, if any.
QMessageBox* box_saying(const QString& body) {
    // Looks through every top-level widget, because message boxes open as windows of their own;
    // boxes that are not visible are skipped.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text() == body)
            return box;
    }
    return nullptr;
}

// Adds shortcuts to the main form's directory and update windows, plus a way to drive ticks and
// toolkit events together; form_ and app_ come from MainFormTest.
class PresenceWindowsTest : public MainFormTest {
protected:
    TDirForm& directory() { return *form_->directory_window(); }
    TUpdateForm& update_window() { return *form_->update_window(); }
    // Triggers the main form's menu entry as a user would. A failed ASSERT here returns only from
    // this helper, but it still marks the test as failed.
    void check_for_updates() {
        QAction* item = menu_item(*form_, "Check for Updates to Kavox...");
        ASSERT_NE(item, nullptr);
        item->trigger();
    }
    // Runs ticks and the toolkit's events until `done` or 10 s.
    template <typename Done> bool tick_until(Done done) {
        // 1000 rounds of up to 10 ms of event processing bound the wait at about 10 s. done is
        // checked once more after the loop, so the result reflects the final state.
        for (int i = 0; i < 1000 && !done(); ++i) {
            app_.idle_tick();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }
};

TEST_F(PresenceWindowsTest, PalListsFollowWhatThePresenceServerSays) {
    // Pals added to the message store start in the offline list with unlit lamps; the server's
    // records then move them between the lists.
    const std::string bob(10, 'b'), carol(10, 'c');
    ASSERT_TRUE(message_store().add_pal(bob, "bob"));
    ASSERT_TRUE(message_store().add_pal(carol, "carol"));
    app_.idle_tick(); // presence starts and asks for both pals
    using Rows = std::vector<std::pair<QString, bool>>;
    EXPECT_EQ(rows(directory().online_list()), Rows{});
    EXPECT_EQ(rows(directory().offline_list()), (Rows{{"bob", false}, {"carol", false}}));

    struct Step {
        const char* what;
        vc record;
        Rows online, offline;
    };
    // The steps run in order and each starts from the state the previous one left: login lists
    // bob, on adds carol, off sends bob back offline with an unlit lamp.
    const Step steps[] = {
        {"login lists bob",
         from_server("login", vector_of({online_item(bob, "10.0.0.2:2000")})),
         {{"bob", true}},
         {{"carol", false}}},
        {"carol comes on",
         from_server("on", vector_of({online_item(carol, "10.0.0.3:2000")})),
         {{"bob", true}, {"carol", true}},
         {}},
        {"bob goes off", from_server("off", text(bob)), {{"carol", true}}, {{"bob", false}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The record is handled first, and the tick after it lets the directory window update its
        // lists before they are read.
        presence().handle(s.record);
        app_.idle_tick();
        EXPECT_EQ(rows(directory().online_list()), s.online);
        EXPECT_EQ(rows(directory().offline_list()), s.offline);
    }
}

TEST_F(PresenceWindowsTest, InvisibleReachesTheSettingPresenceAndTheStatusPanel) {
    // After a first tick, record_presence starts filling presence_sent_; it is cleared in each
    // case, so the counts below cover only that case.
    app_.idle_tick();
    record_presence();
    struct Case {
        bool on;
        const char* vis;
        int stored;
        QString panel;
    };
    // The menu item is triggered twice, once per case, so it is checked both turning on and
    // turning off: check state, stored "invis" value, message sent and status panel 3.
    for (const Case& c : {Case{true, "invis", 1, "Invisible"}, Case{false, "vis", 0, ""}}) {
        SCOPED_TRACE(c.vis);
        presence_sent_.clear();
        menu_item(directory(), "Make me &Invisible")->trigger();
        EXPECT_EQ(directory().invisible_action()->isChecked(), c.on);
        EXPECT_EQ(KtTProfile("dir").get_int("invis", -1), c.stored);
        ASSERT_EQ(presence_sent_.size(), 1u);
        // presence_sent_[0][0] is the first message sent; its word 0 names the command and word 2
        // carries the visibility.
        EXPECT_EQ(word(presence_sent_[0][0][0]), "state");
        EXPECT_EQ(word(presence_sent_[0][0][2]), c.vis);
        app_.idle_tick();
        EXPECT_EQ(form_->panel_text(3), c.panel);
        // The announcement presence repeats says the same.
        presence().relogin();
        app_.idle_tick();
        // Two messages by now: the state change and the repeated online announcement, whose word 3
        // carries the same visibility.
        ASSERT_EQ(presence_sent_.size(), 2u);
        EXPECT_EQ(word(presence_sent_[1][0][0]), "online");
        EXPECT_EQ(word(presence_sent_[1][0][3]), c.vis);
    }
}

TEST_F(PresenceWindowsTest, TheMessageOfTheDayShowsOnceAndOffersTheUpdatePage) {
    TMotdForm& window = *form_->motd_window();
    auto list_with = [](const vc& update_flag) {
        vc notice = vector_of({text("motd"), text("Welcome <b>all</b>")});
        // Only option slot 7 is set. vc_t() there shows the update button, and an empty value
        // leaves it hidden.
        vc options = vector_of({vc(), vc(), vc(), vc(), vc(), vc(), vc(), update_flag});
        return vector_of({vector_of({text("n"), text("0.0.0.0:0"), vc(), notice}),
                          vector_of({text("o"), text("0.0.0.0:0"), vc(), options})});
    };
    for (bool update : {false, true}) {
        SCOPED_TRACE(update);
        // Resetting the notices lets each pass count as a first login of the run.
        server_notices().reset();
        window.hide();
        directory_client().hooks().full_list(list_with(update ? vc_t() : vc()));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.message(), "Welcome <b>all</b>");
        // isVisibleTo(&window) tests the button's own visibility within the window, which is
        // independent of whether the window is currently shown.
        EXPECT_EQ(window.update_button()->isVisibleTo(&window), update);
        // A second login in the same run shows nothing.
        window.hide();
        directory_client().hooks().full_list(list_with(vc()));
        EXPECT_FALSE(window.isVisible());
    }
}

TEST_F(PresenceWindowsTest, TheUpdateWindowShowsWhatTheServerAnswered) {
    struct Case {
        const char* what;
        vc result;
        QString status;
        bool button;
        QString description;
    };
    // Three answers: a text result for a current release, an empty value for a failed check, and
    // an encoded description for a newer release whose text fills the description box.
    const Case cases[] = {
        {"current", text("t"), "You have the latest software.", false, ""},
        {"failed", vc(), "Auto update failed, try again later.", false, ""},
        {"newer release", newer_update(), "Update is available.", true, kNewerText},
    };
    TUpdateForm& window = update_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hiding first makes each check start from scratch, because a hidden window forgets its
        // previous answer.
        window.hide();
        check_for_updates();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.status(), "Checking for updates...");
        EXPECT_FALSE(window.update_button()->isEnabled());
        // The reply the directory client hands to the check's completion.
        update_controller().answer(check_update_reply(c.result), false);
        EXPECT_EQ(window.status(), c.status);
        EXPECT_EQ(window.update_button()->isEnabled(), c.button);
        EXPECT_EQ(window.description()->toPlainText(), c.description);
        EXPECT_FALSE(window.progress_bar()->isVisibleTo(&window));
    }
}

TEST_F(PresenceWindowsTest, ACheckWithoutADirectoryFails) {
    // Without a directory the request can't go out. The failure status appears only after the next
    // tick, not at once.
    app_.idle_tick();
    check_for_updates();
    EXPECT_EQ(update_window().status(), "Checking for updates...");
    app_.idle_tick(); // the directory client answers the request it could not send
    EXPECT_EQ(update_window().status(), "Auto update failed, try again later.");
}

TEST_F(PresenceWindowsTest, CheckForUpdatesKeepsTheAnswerOfAVisibleWindow) {
    TUpdateForm& window = update_window();
    check_for_updates();
    update_controller().answer(check_update_reply(newer_update()), false);
    // A second check while the window is still visible keeps the earlier answer instead of going
    // back to Checking.
    check_for_updates();
    EXPECT_EQ(window.status(), "Update is available.");
    EXPECT_EQ(window.description()->toPlainText(), kNewerText);
    EXPECT_TRUE(window.update_button()->isEnabled());

    // Hidden, the window forgets the answer and asks again.
    window.close();
    check_for_updates();
    EXPECT_EQ(window.status(), "Checking for updates...");
    EXPECT_EQ(window.description()->toPlainText(), "");
    EXPECT_FALSE(window.update_button()->isEnabled());
}

TEST_F(PresenceWindowsTest, AnUpdateOfferedAtLoginShowsTheWindowOnceWhileItIsHidden) {
    TUpdateForm& window = update_window();
    // The login offer arrives through the directory hooks in the same reply shape a manual check
    // gets.
    auto offer = [] {
        directory_client().hooks().update_offer(check_update_reply(newer_update()));
    };
    check_for_updates();
    offer(); // the user's own check is on show: the offer is dropped, not counted
    EXPECT_EQ(window.status(), "Checking for updates...");
    window.close();
    // With the window hidden, this is the first offer that counts: it shows the window with the
    // answer.
    offer();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.status(), "Update is available.");
    EXPECT_EQ(window.description()->toPlainText(), kNewerText);
    window.close();
    // A later offer stays unshown even though the window is hidden again.
    offer();
    EXPECT_FALSE(window.isVisible());
}

// A listening socket on our own loopback address that never answers.
struct SilentServer {
    // sin_port is left zero, so bind picks a free port, which getsockname reads back. Connections
    // to it queue, but nothing ever accepts them.
    SilentServer() : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        host = testing_support::own_loopback_address(3);
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    UniqueFd socket;
    std::string host;
    long port = 0;
};

TEST_F(PresenceWindowsTest, ClosingDuringADownloadAsksAndOnlyYesStopsIt) {
    SilentServer server;
    TUpdateForm& window = update_window();
    check_for_updates();
    // Pointing the package at the silent server keeps the download running, so closing can be
    // tried while it is fetching.
    update_controller().answer(check_update_reply(newer_update(server.host, server.port)), false);
    window.update_button()->click();
    ASSERT_TRUE(update_controller().fetching());
    int download = update_controller().download_id();
    EXPECT_EQ(window.status(), "Fetching update...");
    EXPECT_TRUE(window.progress_bar()->isVisibleTo(&window));
    EXPECT_FALSE(window.update_button()->isEnabled());

    bool asked = false;
    // answer_next_dialog presses the named button on the next dialog. With &No the close is
    // refused, and both the window and the fetch remain.
    answer_next_dialog("&No", &asked);
    window.close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(update_controller().fetching());

    answer_next_dialog("&Yes");
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(update_controller().fetching());
    // The transfer may be gone from the list or still listed but closed; either passes.
    TransferChannel* transfer = transfer_list().find(download);
    EXPECT_TRUE(transfer == nullptr || !transfer->open());
    // Stopped by the user: no failure is reported.
    app_.idle_tick();
    EXPECT_EQ(box_saying(kTransferFailedText), nullptr);
}

TEST_F(PresenceWindowsTest, AFailedDownloadHidesTheWindowWithAnError) {
    SilentServer closed; // its port, once closed, refuses
    std::string host = closed.host;
    long port = closed.port;
    // Resetting the descriptor closes the listening socket; host and port are kept for the offer.
    closed.socket = UniqueFd();
    TUpdateForm& window = update_window();
    app_.idle_tick();
    check_for_updates();
    update_controller().answer(check_update_reply(newer_update(host, port)), false);
    window.update_button()->click();
    ASSERT_TRUE(update_controller().fetching());
    // The failure arrives later, so ticks and events run until the window hides or the 10 s limit
    // passes.
    ASSERT_TRUE(tick_until([&] { return !window.isVisible(); }));
    QMessageBox* box = box_saying(kTransferFailedText);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Error");
    box->close();
}

} // namespace
