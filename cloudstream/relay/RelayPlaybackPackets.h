// Recorded frames of the card as relay media packages, for the relay and
// P2P playback engines, and the reading of a viewer's playback control
// entry (message command 4).
//
// A card frame block lies in memory as the recorder's playback reader
// hands it: a 20-byte header {u32 block word; u8 kind (1 audio, 2 video);
// u8 frame type (1 key, 3 key behind a 12-byte tag header); u16 span ms;
// u32 payload size; u32 start time; u32 sequence number}, then the
// payload. The blocks come off a removable card: every builder takes the
// bytes available from the block's start and refuses a block whose sizes
// pass them.
//
// Results: 1 built (a length of 0 means nothing to send), 0 refused or
// failed; *length is the output capacity in and the packet bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cloudstream/relay/RelayPacket.h"

enum { kCardBlockHeader = 20, kCardTagHeader = 12 };

// One entry of a viewer's control message (message command 4).
struct NvrControlEntry {
    enum Type { kStart = 1, kPause = 2, kStop = 3, kCreate = 4, kDestroy = 5 };
    int type = 0;
    int channel = -1;
    std::string clientId;
    std::string ip;
    int port = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
};
// From the entry's name/value properties; unknown names and numbers that do
// not read whole are left at their defaults.
NvrControlEntry DecodeNvrControlEntry(int type, const std::vector<std::pair<std::string, std::string>>& properties);

// The playback engine's count of the group of pictures being sent.
struct CardGopStats {
    int32_t videoFrames;
    int32_t audioFrames;
    int32_t costMs;
    int32_t totalBytes;
};

// A configuration record (video tag, audio tag, parameter sets) and, with
// an audio tag, the audio block behind it: package 4, then 3. *consumed:
// the bytes of the record and its audio block.
int ParseAVCfgProtobuf(uint8_t* out, int* length, const uint8_t* block, int available, int* consumed);
// One frame. *headerSize: 20, or 32 for a frame behind a tag header. With
// p2p the package carries the size but not the data (the caller sends the
// payload right behind it).
int ParseAVDataProtobuf(uint8_t* out, int* length, int64_t cameraTime, const uint8_t* block, int available,
                        int* headerSize, CardGopStats* gop, const char* talkId, bool p2p);
// The tag package of a frame behind a tag header; length 0 for others.
int ParseTagProtobuf(uint8_t* out, int* length, int64_t cameraTime, const uint8_t* block, int available);

// A control entry's properties ("channel_no", "client_id", "ip", "port",
// "start_time", "end_time"), logged.
NvrControlEntry ParseMessageInfo(const MsgInfo& info);
