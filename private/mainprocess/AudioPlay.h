// Audio playback: the talk, prompt and broadcast audio the core plays
// through the product, with one queue of packets in front of the speaker.
#pragma once

// Drops every queued packet (the camera is switched off).
void audio_play_clear_queue();

// Offers audio of a play type (1 talk) for playing: 0 accepted, -1 dropped.
int audiotalk_callback(const char* data, int size, int type);
// Ends a play type; a non-zero flag lets the buffered audio play out.
void audiotalk_stop(int flag, int type);
// Stops and deletes the URL audio player when one exists.
void audio_url_player_release();
