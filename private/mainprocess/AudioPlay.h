// Audio playback: the talk, prompt and broadcast audio the core plays
// through the product, with one queue of packets in front of the speaker.
#pragma once

// Drops every queued packet (the camera is switched off).
void audio_play_clear_queue();
