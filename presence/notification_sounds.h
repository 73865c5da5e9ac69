#pragma once

namespace kavox {

// "zap.wav" from the working folder, played through the audio system unless an audio device
// or a video source is open; false when it did not start.
bool play_new_message_sound();
// "discon.wav", the same way: a call ended by the peer or the link.
bool play_disconnect_sound();
// The message store asks for the sound when messages arrive.
void install_notification_sounds();
void remove_notification_sounds();

} // namespace kavox
