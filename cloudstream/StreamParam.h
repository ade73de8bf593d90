// A cloud session's parameter record from the host (the session's copy is
// `m_cfg`): the fields the library reads, in the record's order.
#pragma once

#include <cstdint>

struct StreamParamFlags {
    uint8_t bSupportXMPP;
    uint8_t bEnableRecord;       // continuous recording
    uint8_t bP2pLivePreview;     // the live P2P buffer
    uint8_t bOnlyUploadEventStream;
    uint8_t bSupportLiveCtrl;
    uint8_t bAudioFirst;
    uint8_t bConfigDirect;       // upload mode: direct when set
    uint8_t bFaceInStream;
    uint8_t bCommonThirdEvent;   // the partner event reporter runs
    uint8_t bClientId;           // client-identifier switch (login version)
    uint8_t bTimelineFill;       // SD-card timeline fill (history upload)
    uint8_t reserved;
};

struct StreamParam {
    int32_t dwSamplingRate;  // 48000 by default
    int32_t bufDuration;     // s: the relay list's duration limit (10)
    int32_t value6;          // configuration key 6
    int32_t bufferSize;      // AV packet queue bytes of the main stream, key 15
    int32_t p2pViewers;
    int32_t rateLimit;       // key 12
    int32_t eventSpan;       // s, key 20 (20)
    int32_t maxFrameLen;
    uint8_t bSupportStatic;
    uint8_t bMute;
    uint8_t bSaveAsMp4;
    uint8_t reserved;
    StreamParamFlags flags;
};
