// The audio file a server message announces: downloaded, stripped of its
// block headers and handed to the product to play.
#pragma once

// The message's JSON text.
void CheckServerNotifyAudioUrlMessage(const char* text);
