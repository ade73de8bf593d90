// Audio the server orders: the HTTP and RTMP broadcasts and the alarm sound
// files of IoT messages. Each takes the command's JSON text.
#pragma once

// Queues an HTTP broadcast order: 0 or -1.
int HandleHttpAudioStart(const char* text);
// Empties the order queue and stops the current broadcast.
void StopHttpBroadcast();
// Stops a running RTMP stream and starts the new one: 0, or -1 for a bad
// command.
int HandleRtmpAudioStart(const char* text);
// Stops and frees the running RTMP stream: 0.
int HandleRtmpAudioStop();
// Starts a sound-file task.
void CheckServerNotifyThirdIOTMessage(const char* text);
