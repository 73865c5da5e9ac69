/*
 * Exercises the application's event handling through real Qt dispatch. The first test feeds 760
 * user events to a plain QObject and checks that the entropy pool's progress and save callbacks
 * follow them. The death test throws from a handler and then checks the crash text the child wrote
 * to tqcore in the parent's directory.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "core/entropy_pool.h"

using namespace kavox;

TEST(KavoxApplication, First750EventsDriveTheProgressToAHundredAndSaveThePool) {
    EntropyPool& pool = entropy_pool();
    pool.set_pool(std::nullopt);
    pool.start_gathering();
    std::vector<int> progress;
    int saves = 0;
    pool.on_progress = [&](int percent) { progress.push_back(percent); };
    pool.on_save = [&](const EntropyPool::Digest&) { ++saves; };

    QObject target;
    auto dispatch = [&](int events) {
        for (int i = 0; i < events; ++i) {
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&target, &event);
        }
    };
    // The first event seeds the empty pool, which saves it; the next save comes at the end.
    dispatch(1);
    // Counted after seeding, so the later checks do not depend on how many saves seeding made.
    int seeded_saves = saves;
    dispatch(748);
    EXPECT_EQ(saves, seeded_saves);
    dispatch(1);
    EXPECT_EQ(saves, seeded_saves + 1);
    dispatch(10); // gathering is over: no more progress
    // 750 reports for 760 events: one per event while gathering, none after it.
    ASSERT_EQ(progress.size(), 750u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.front(), 1);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(pool.countdown(), 0);
    pool.on_progress = nullptr;
    pool.on_save = nullptr;
}

namespace {

class Throwing : public QObject {
protected:
    bool event(QEvent*) override { throw std::runtime_error("handler exploded"); }
};

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(KavoxApplicationDeathTest, ExceptionFromAHandlerWritesTqcoreAndExitsOne) {
    // The dying child runs in a working directory of its own; it writes into its parent's.
    std::string dir = "/tmp/kavox-crash-" + std::to_string(::getpid());
    std::filesystem::create_directory(dir);
    EXPECT_EXIT(
        {
            std::filesystem::current_path("/tmp/kavox-crash-" + std::to_string(::getppid()));
            Throwing target;
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&target, &event);
        },
        testing::ExitedWithCode(1), "");
    // The file must begin with the exception's message.
    EXPECT_EQ(read_file((dir + "/tqcore").c_str()).substr(0, 16), "handler exploded");
    std::filesystem::remove_all(dir);
}
