// Paced readers of the microSD recording for remote playback. A reader opens
// the recording at a start time through the host's media callbacks, hands
// it out frame by frame as playback packets (codec configuration in front
// of key frames) and holds itself back so that media time runs at most 5 s
// ahead of wall time times the playback speed.
//
// The list owns every reader; the play handle handed to the session is the
// reader's address. List operations take a reference under the list's
// mutex and work after releasing it, so a reader's pacing sleep never holds
// up the other viewers; a destroyed reader goes with its last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bases/common/media_frame.h"

class ConfigData;

class SDCardP2PBuffer {
public:
    // Block types and frame codes of a playback packet.
    enum : uint8_t { kBlockAudio = 1, kBlockVideo = 2, kBlockAudioConfig = 3, kBlockVideoConfig = 4 };
    enum : uint8_t { kCodeOther = 0, kCodeKey = 1, kCodeStatic = 3 };
    static constexpr int kBlockHeader = 20;
    static constexpr int kConfigBytes = 512;

    explicit SDCardP2PBuffer(ConfigData& config);
    ~SDCardP2PBuffer();
    SDCardP2PBuffer(const SDCardP2PBuffer&) = delete;
    SDCardP2PBuffer& operator=(const SDCardP2PBuffer&) = delete;

    // Closes the open read handle and opens one at start (when start is a
    // usable time). 1 when a handle is open afterwards.
    int ResetPlaybackTime(int64_t startMs, int64_t endMs, int channel);
    // 1..4, and only where the store allows playback speeds.
    void SetSpeed(int speed);
    // One packet into dst: bytes written, 0 when no frame was ready, -1 at
    // the end, on failure or when dst is too small (that frame is lost).
    int GetP2PData(uint8_t* dst, int size, int* withConfig, int64_t* utcMs);

    // Test seam: how a pacing wait passes (default: the seam clock).
    void SetSleeper(std::function<void(int64_t ms)> sleeper) { m_sleeper = std::move(sleeper); }

private:
    struct BlockInfo {
        uint8_t type;
        uint8_t code;
    };
    void CloseHandle();
    int CheckCanSleep(const BlockInfo& block, int64_t utcMs);
    void CompareTimeAndDataSpan();
    int ConstructAVConfig(const MediaFrameHeader& frame, int skip);

    ConfigData& m_config;
    std::mutex m_mutex;
    int64_t m_lastVideoUtc = 0;
    int64_t m_videoSpan = 0;
    int64_t m_systemTick = 0;
    int64_t m_endTime = 0;
    int64_t m_scaledTick = 0;
    std::vector<uint8_t> m_configData;
    int m_configLength = 0;
    void* m_handle = nullptr;
    int64_t m_firstVideoUtc = 0;
    int64_t m_baseUtc = 0;
    uint32_t m_basePts = 0;
    uint32_t m_firstVideoPts = 0;
    bool m_newFormat = false;
    std::atomic<int> m_speed{1};
    std::function<void(int64_t)> m_sleeper;
};

class SDCardP2PBufferList {
public:
    // The process's list, over the process's configuration store.
    static SDCardP2PBufferList& Instance();
    explicit SDCardP2PBufferList(ConfigData& config);

    SDCardP2PBuffer* CreateBuffer(int64_t startMs, int64_t endMs, int channel);
    // -1 for a reader that is not listed.
    int GetP2PData(SDCardP2PBuffer* reader, uint8_t* dst, int size, int* withConfig, int64_t* utcMs);
    void SetSpeed(SDCardP2PBuffer* reader, int speed);
    // Closes the read handle, keeps the reader; 1 when not listed.
    int ClosePlayback(SDCardP2PBuffer* reader);
    // Unlists the reader; it goes when no call is inside it any more. 1.
    int DestroyBuffer(SDCardP2PBuffer* reader);
    // Readers listed now, and made since the list was.
    size_t Count();
    uint64_t Created();

private:
    std::shared_ptr<SDCardP2PBuffer> Find(SDCardP2PBuffer* reader);

    ConfigData& m_config;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<SDCardP2PBuffer>> m_readers;
    uint64_t m_created = 0;
};
