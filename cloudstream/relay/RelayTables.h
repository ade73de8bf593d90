// The relay protocol's code tables: local event types against the relay's
// event codes (start/stop codes, older codes, partner and server types,
// names), the codecs' four-character tag words, and the stream names of
// the connection types.
#pragma once

#include <cstdint>

// Codecs of the frame records.
enum AvCodecType {
    kAvCodecH264 = 1,
    kAvCodecAac = 4,
    kAvCodecG726 = 5,
    kAvCodecG711A = 6,
    kAvCodecG711U = 7,
    kAvCodecH265 = 8,
};

enum {
    kRelayEventNone = 65535,  // no code / no server type
    kPartnerEventOther = 73,  // partner type of any other event
    kLocalEventUnknownServer = 1001,
    kLocalEventUnknownCode = 50,
};

// The older start or stop code of a local type; 0 when it has none.
uint32_t ConvertLocalEventToPbEvent(int localType, bool start);
// Start or stop code of the table; 0 when the type is not in it.
uint32_t GetEventStartStopCode(int localType, bool start);
// Local type of a server type (first row wins); 1001 when unknown.
int ConvertServerAllEventTypeToLocalEvent(int serverType);
// Server type of a local type; 65535 when unknown.
int ConvertLocalEventToServerAllEventType(int localType);
// Local type of a start (even) or stop (odd) code; 50 when none.
int ConvertEventCodeToLocalEvent(uint32_t code);
// Partner type of a local type / of a start code; 73 when unknown.
int ConvertLocalEventToThirdEventType(int localType);
int ConvertEventCodeToThirdEventType(uint32_t startCode);
// Name of the first row of that partner type; null when none.
const char* GetThirdEventName(int partnerType);

// The tag word of a codec ("264 " is 0x32363420); 0 and a log line for
// codecs without one.
uint32_t EncodeFormatToMV2(int codec);
// The same without the log line.
uint32_t CodecTagWord(int codec);
// The codec of a tag word; 0 and a log line for unknown words.
int DecodeFormat(uint32_t word);

// Stream name of a connection type; null for types without one. The
// main-stream flag is set for types 0 and 2 and cleared for the others.
const char* GetChannelName(int connectionType, bool* mainStream);
