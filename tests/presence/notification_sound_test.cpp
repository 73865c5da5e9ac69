#include <gtest/gtest.h>

#include <filesystem>

#include "../messages/store_fixture.h"
#include "media/audio_system.h"
#include "presence/notification_sounds.h"

using namespace kavox;
using namespace kavox::test;

namespace {

// Through the audio system's file backend, no sound card: a message arriving on a channel
// starts "zap.wav"; while an audio device is open the sound stays silent.
TEST(NotificationSounds, ANewMessagePlaysZapUnlessADeviceIsOpen) {
    std::filesystem::copy_file(std::string(KAVOX_SOURCE_DIR) + "/data/zap.wav", "zap.wav");
    audio_system().use_files("", "");
    FakePeers peers;
    OwnUser own;
    own.id = kOwnId;
    message_store().start(own, &peers);
    install_notification_sounds();

    FakeLink link;
    long before = audio_system().sounds_started();
    ASSERT_EQ(message_store().receive_direct(
                  &link, hand_message(kOwnId, kPeerId, "hi", vc(), "stamp-1-----")),
              1);
    EXPECT_EQ(audio_system().sounds_started(), before + 1);

    ASSERT_TRUE(audio_system().open_output());
    ASSERT_EQ(message_store().receive_direct(
                  &link, hand_message(kOwnId, kPeerId, "again", vc(), "stamp-2-----")),
              1);
    EXPECT_EQ(audio_system().sounds_started(), before + 1);
    EXPECT_EQ(message_store().inbox_index().size(), 2u);

    remove_notification_sounds();
}

} // namespace
