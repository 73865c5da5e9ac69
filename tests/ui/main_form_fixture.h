#pragma once

// The main window over a started application, as the desktop program builds it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/kavox_app.h"
#include "presence/presence.h"
#include "tests/support/loopback_address.h"
#include "ui/main_form.h"
#include "ui/qt_loop.h"
#include "values/settings.h"

namespace kavox {

class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        StartOptions options;
        options.redirect_stdout = false;
        options.bind_address = testing_support::own_loopback_address();
        options.audio_out = "played.wav"; // never the sound card
        // Not the default on 127.0.0.1, where a server started by ./run may be answering.
        settings().set("network", "presence server",
                       testing_support::own_loopback_address() + ":10096");
        ASSERT_EQ(app_.start(options), KavoxApp::StartResult::started);
        app_.state().wizard_pending = false;
        form_ = std::make_unique<TMainForm>(app_);
        app_.set_windows(form_.get());
        form_->show();
    }
    void TearDown() override {
        app_.set_windows(nullptr);
        app_.shut_down();
        presence().set_outlet(nullptr);
        form_.reset();
    }

    // What presence sends goes to `presence_sent_` instead of the network.
    void record_presence() {
        presence().set_outlet([this](const vc& record) { presence_sent_.push_back(record); });
    }

    // Runs the loop until the directory panel has been refreshed by its timer.
    QString directory_panel_after_timer() {
        form_->show_directory_state("");
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form_->panel_text(0).isEmpty())
                loop_.quit();
        });
        poll.start(50);
        QTimer limit; // local, so it cannot end a later wait
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] { loop_.quit(); });
        limit.start(5000);
        loop_.run();
        return form_->panel_text(0);
    }

    QtLoop loop_;
    KavoxApp app_{loop_};
    std::unique_ptr<TMainForm> form_;
    std::vector<vc> presence_sent_;
};

// Clicks the button with `text` in the modal dialog that opens next; records whether one did.
inline void answer_next_dialog(const QString& text, bool* shown = nullptr) {
    QTimer::singleShot(0, [text, shown] {
        QWidget* modal = QApplication::activeModalWidget();
        if (shown)
            *shown = modal != nullptr;
        if (!modal)
            return;
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
            if (button->text() == text)
                return button->click();
        static_cast<QDialog*>(modal)->reject();
    });
}

} // namespace kavox
