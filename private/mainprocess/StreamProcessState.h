// What the bridge to the cloud library keeps between its table and its host
// callbacks. Written by the library's threads, read by the core's: atomics.
#pragma once

#include <atomic>

#include "private/mainprocess/StreamProcess.h"

namespace StreamState {
extern std::atomic<int> online;
extern std::atomic<int> service;
extern std::atomic<int> playBits;  // bit 0 live, bit 1 type 85, bit 2 playback
extern std::atomic<int> relayRtt;  // ms
extern std::atomic<int> regionErrors;
extern std::atomic<int> loginEnabled;
extern std::atomic<int> exceptionStatus;
}  // namespace StreamState

// Registers the host callbacks with the cloud library.
void StreamRegisterCallbacks();

// The living bridge's links, or the product's.
CStreamBridge::Links StreamBridgeLinks();
// The living bridge's cloud session and card recorder, or a library and a
// recorder that are not there (CloudSessionAbsent, SDCardRecorderAbsent)
// when none lives or it was handed none: the library's callbacks that run
// after the Core is gone reach nothing.
// Only these, not a copy of the links: the playback callbacks ask per frame.
std::shared_ptr<const CloudSessionFace> StreamBridgeCloud();
std::shared_ptr<const SDCardRecorderFace> StreamBridgeRecorder();
