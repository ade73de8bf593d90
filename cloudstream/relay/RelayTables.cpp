#include "cloudstream/relay/RelayTables.h"

#include <cstddef>

#include "bases/common/sdk_log.h"

namespace {

struct RelayEventRow {
    int localType;
    uint32_t startCode;
    uint32_t stopCode;
    int partnerType;
    int serverType;
    const char* name;
};

const int kRelayNoCode = kRelayEventNone;

// Searched in this order; the first match wins.
const RelayEventRow kRelayEventRows[] = {
    {0, 10000, 10001, 1, 1, "motion"},
    {1, 10002, 10003, 2, 2, "sound"},
    {23, 10004, 10005, 4, 4, "people"},
    {15, 10006, 10007, 73, 13, "pir"},
    {16, 10008, 10009, 73, 16, "ring"},
    {24, 10010, 10011, 36, 36, "payment"},
    {25, 10014, 10015, 37, 37, "offduty"},
    {4, 10016, 10017, 73, 56, "tamper"},
    {29, 10018, 10019, 73, 57, "cry"},
    {2, 10020, 10021, 3, kRelayNoCode, "face"},
    {31, 10026, 10027, 3, 3, "3rdface"},
    {32, 10028, 10029, 31, 62, "regionhack"},
    {5, 10024, 10025, 73, kRelayNoCode, "livepreview"},
    {33, 10030, 10031, 73, 64, "fallobject"},
    {102, 10032, 10033, 30, kRelayNoCode, "licenseplate"},
    {103, kRelayNoCode, kRelayNoCode, 60, kRelayNoCode, "snapshot"},
    {34, 10034, 10035, 32, 67, "motorvehicle"},
    {35, 10036, 10037, 33, 65, "ebike"},
    {107, kRelayNoCode, kRelayNoCode, 34, kRelayNoCode, "transmessage"},
    {36, 10038, 10039, 73, kRelayNoCode, "callevent"},
    {37, 10040, 10041, 71, kRelayNoCode, "no_mask"},
    {38, 10042, 10043, 73, kRelayNoCode, "no_hat"},
    {39, 10044, 10045, 73, kRelayNoCode, "no_working_clothes"},
    {108, 10054, 10055, 72, kRelayNoCode, "people_flow"},
    {40, 10056, 10057, 73, kRelayNoCode, "button"},
    {41, 10058, 10059, 73, kRelayNoCode, "ai_alarm"},
    {42, 10060, 10061, 73, kRelayNoCode, "audioplay"},
};

const RelayEventRow* RelayEventByLocal(int localType) {
    for (const RelayEventRow& row : kRelayEventRows) {
        if (row.localType == localType) return &row;
    }
    return nullptr;
}

struct RelayOlderCode {
    int localType;
    uint32_t start;
    uint32_t stop;
};

const RelayOlderCode kRelayOlderCodes[] = {
    {0, 6, 7},    {1, 8, 9},          {2, 116, 117},    {4, 112, 113},      {15, 26, 27},
    {16, 32, 33}, {18, 4002, 4003},   {19, 4004, 4005}, {20, 4006, 4007},   {21, 34, 35},
    {23, 16, 17}, {24, 72, 73},       {25, 74, 0},      {26, 76, 0},        {27, 78, 79},
    {28, 80, 81}, {29, 114, 115},     {30, 118, 119},   {32, 10028, 10029}, {33, 10030, 10031},
    {36, 507, 0}, {42, 10060, 10061},
};

struct RelayCodecTag {
    int codec;
    uint32_t word;
};

// Four characters, most significant byte first.
constexpr uint32_t RelayTag(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

const RelayCodecTag kRelayCodecTags[] = {
    {kAvCodecH264, RelayTag("264 ")},  {kAvCodecAac, RelayTag("aac ")},
    {kAvCodecG726, RelayTag("726 ")},  {kAvCodecG711A, RelayTag("711a")},
    {kAvCodecG711U, RelayTag("711u")}, {kAvCodecH265, RelayTag("hevc")},
};

const char* const kRelayStreamNames[] = {"720p", "qvga", "720p_sdup", "sd_playback",
                                         "log",  "mp4",  "file_sdup"};

}  // namespace

uint32_t ConvertLocalEventToPbEvent(int localType, bool start) {
    for (const RelayOlderCode& c : kRelayOlderCodes) {
        if (c.localType == localType) return start ? c.start : c.stop;
    }
    return 0;
}

uint32_t GetEventStartStopCode(int localType, bool start) {
    const RelayEventRow* row = RelayEventByLocal(localType);
    if (!row) return 0;
    return start ? row->startCode : row->stopCode;
}

int ConvertServerAllEventTypeToLocalEvent(int serverType) {
    int local = kLocalEventUnknownServer;
    for (const RelayEventRow& row : kRelayEventRows) {
        if (row.serverType == serverType) {
            local = row.localType;
            break;
        }
    }
    SDK_LOGLN(2, "remote event:%d, local event:%d", serverType, local);
    return local;
}

int ConvertLocalEventToServerAllEventType(int localType) {
    const RelayEventRow* row = RelayEventByLocal(localType);
    return row ? row->serverType : kRelayEventNone;
}

int ConvertEventCodeToLocalEvent(uint32_t code) {
    for (const RelayEventRow& row : kRelayEventRows) {
        if (code % 2 == 0 ? row.startCode == code : row.startCode + 1 == code) {
            return row.localType;
        }
    }
    return kLocalEventUnknownCode;
}

int ConvertLocalEventToThirdEventType(int localType) {
    const RelayEventRow* row = RelayEventByLocal(localType);
    return row ? row->partnerType : kPartnerEventOther;
}

int ConvertEventCodeToThirdEventType(uint32_t startCode) {
    for (const RelayEventRow& row : kRelayEventRows) {
        if (row.startCode == startCode) return row.partnerType;
    }
    return kPartnerEventOther;
}

const char* GetThirdEventName(int partnerType) {
    for (const RelayEventRow& row : kRelayEventRows) {
        if (row.partnerType == partnerType) return row.name;
    }
    return nullptr;
}

uint32_t CodecTagWord(int codec) {
    for (const RelayCodecTag& t : kRelayCodecTags) {
        if (t.codec == codec) return t.word;
    }
    return 0;
}

uint32_t EncodeFormatToMV2(int codec) {
    uint32_t word = CodecTagWord(codec);
    if (word == 0) SDK_LOGLN(8, "invalid encode format:%d.", codec);
    return word;
}

int DecodeFormat(uint32_t word) {
    for (const RelayCodecTag& t : kRelayCodecTags) {
        if (t.word == word) return t.codec;
    }
    SDK_LOGLN(8, "invalid encode format:%d.", static_cast<int>(word));
    return 0;
}

const char* GetChannelName(int connectionType, bool* mainStream) {
    if (mainStream) *mainStream = connectionType == 0 || connectionType == 2;
    if (connectionType < 0 || connectionType >= static_cast<int>(sizeof(kRelayStreamNames) /
                                                                 sizeof(kRelayStreamNames[0]))) {
        return nullptr;
    }
    return kRelayStreamNames[connectionType];
}
