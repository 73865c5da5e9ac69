/*
 * Plays the new-message and disconnect sounds through the audio system, passing whether a video
 * source is open, and hooks the new-message sound into the message store while installed.
 */
#include "presence/notification_sounds.h"

#include "media/audio_system.h"
#include "media/video_input.h"
#include "messages/message_store.h"

namespace kavox {

bool play_new_message_sound() {
    return audio_system().play_sound("zap.wav", media_state().video_source != nullptr);
}

bool play_disconnect_sound() {
    return audio_system().play_sound("discon.wav", media_state().video_source != nullptr);
}

void install_notification_sounds() {
    message_store().hooks().new_message_sound = [] { play_new_message_sound(); };
}

void remove_notification_sounds() {
    message_store().hooks().new_message_sound = nullptr;
}

} // namespace kavox
