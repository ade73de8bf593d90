// The cloud library's configuration store: what the host hands over once
// (login record, host callbacks, identity texts, numeric settings), the
// per-(stream, channel) video and audio configurations, the per-channel
// online and relay-link bytes, the talk-back source, the relay strategy
// and token switch, and a few flags. Every part of the library reads its
// settings and reaches the host callbacks through it.
//
// Results: 1 success, 0 refused (int, as the library's callers test them).
// The login record holds the product secret and the cloud token: nothing
// here logs the record or a value of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/config/StreamConfig.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/include/brook_stream.h"

class RelayIpMgr;
namespace BrookStream {
class IWorkLogManager;
}

// Keys of SetConfig / GetConfig. The value points to the record, text or
// integer named; "direct" keys are not read back through GetConfig.
enum ConfigType {
    kCfgLoginRecord = 0,   // StreamAppConfig, copied whole
    kCfgCallbacks = 1,     // StreamCallbackParam, copied whole
    kCfgDeviceId = 2,      // text (60); direct: DeviceId()
    kCfgText3 = 3,         // text (32); no writer in this system
    kCfgValue4 = 4,        // int; no writer in this system
    kCfgVersion = 5,       // protocol version text of the login (20)
    kCfgValue6 = 6,        // int of the stream parameters
    kCfgRelayLink = 7,     // int per channel (third argument); read: PickByIndex
    kCfgFrameStore = 8,    // pointer to the frame store of (stream 0, channel 0); value: void**
    kCfgRelayDomain = 9,   // text (260)
    kCfgAuthServer = 10,   // host text, stored as "https://host" cut to 259 characters
    kCfgCertPath = 11,     // text (260), kept inside the stored login record
    kCfgRateLimit = 12,    // int; direct: RateLimit()
    kCfgSerial = 13,       // text (64)
    kCfgModuleId = 14,     // text (64)
    kCfgBufferSize = 15,   // int bytes, values of 0 or below ignored; direct: BufferSize()
    kCfgFwDirect = 16,     // int flag; direct: FwSupportDirect()
    kCfgFwVersion = 17,    // text (64)
    kCfgAppVersion = 18,   // text (64)
    kCfgPbSpeed = 19,      // int flag; direct: PbSpeedSupport()
    kCfgEventSpan = 20,    // int seconds
    kCfgDirectSpeed = 21,  // int KB/s
};

class ConfigData {
   public:
    enum {
        kDefaultBufferSize = 262144,
        kDefaultDirectSpeed = 256,
        kTalkSourceSize = 60,
        kDefaultMtu = 1500,
    };

    // The product's store: relay cache and work log 1 of the process.
    static ConfigData* Instance();

    ConfigData(RelayIpMgr& relayCache, BrookStream::IWorkLogManager* workLog);
    ConfigData(const ConfigData&) = delete;
    ConfigData& operator=(const ConfigData&) = delete;

    // A text must fit its field with its NUL (key 10 is cut instead); an
    // unknown key, a null value or a text too long is refused with 0.
    int SetConfig(int key, const void* value, int channel = 0);
    // The out buffer must be as large as the field.
    int GetConfig(int key, void* out);
    // Set once before any session thread starts; read without the lock.
    const StreamCallbackParam& CallbackParam() const { return callbacks_; }

    // The keys read directly.
    std::string DeviceId();
    int RateLimit();
    int BufferSize();
    bool FwSupportDirect();
    bool PbSpeedSupport();

    // Per-(stream, channel) configuration lists, online and relay-link bytes.
    int CreateStreamConfigList(int streamCount, int channelCount);
    void DestroyStreamConfigList();
    int SetStreamConfig(int stream, const StreamVideoConfig* video, const StreamAudioConfig* audio,
                        int channel);
    int GetStreamConfig(int stream, StreamVideoConfig* video, StreamAudioConfig* audio,
                        int channel);
    // The 16 bytes appended behind the video parameter sets (the fisheye
    // circle); 0 when there are none.
    int GetStreamConfigItem(int stream, void* out16, int channel);
    int IsHDMode(int stream, int channel);

    // Session table index rule of the stream manager.
    int GetSessionCount();
    int GetSessionIndex(int stream, int channel);
    int GetStreamCount();
    int GetChannelCount();

    int SetOnline(int channel, int value);
    // 1 whenever there is exactly one channel.
    int GetOnline(int channel);
    // (sender, channel number as decimal text, its length): the length must
    // be the text's length.
    int IPCOnlineCallback(const char* sender, const char* channelText, int length);
    int IPCOfflineCallback(const char* sender, const char* channelText, int length);
    int PickByIndex(int channel);

    // Talk-back source: one source at a time, counted per start.
    int StartAudioTalk(const char* source);
    void StopAudioTalk(const char* source);
    std::string GetAudioTalkSource();
    void AddAudioTalkBytes(int count);

    // 1 when it changed.
    int SetDirectionalMode(int mode);
    int GetDirectionalMode();

    // Returns the need-update flag: the text's number differs from the
    // strategy in use (0 for an empty text).
    int SetRelayStrategy(const char* text);
    std::string GetRelayStrategy();
    void SetUsedStrategy(int number);
    int GetUsedStrategy();
    void MarkRelayTokenTime();
    int64_t GetRelayTokenTime();

    // 1 when it changed; a change forgets the strategy and clears the relay
    // address cache, whose addresses were assigned under the other switch.
    int SetTokenOnOff(int value);
    int GetTokenOnOff();
    int GetTokenSwitchCount();

    void SetDirectCheckFile(const char* path);
    std::string GetDirectCheckFile();

    void SetDeviceType(const char* type);
    bool IsLowPowerDevice() const { return lowPower_.load(); }

    // The maximum frame length, one for every session and connection of
    // the store: 1..819200 is stored ("set max frame len:%d"); 0 is ignored
    // silently; any other value is refused with a log line.
    void SetMaxFrameLen(int bytes);
    int MaxFrameLen() const { return maxFrameLen_.load(); }

    // The MTU of the main relay connections, one for every main connection
    // of the store (1500 until a write time-out lowers it), and whether
    // enough large packets went through for it to stay as it is. The
    // connections' threads change them without a lock.
    int MtuSize() const { return mtuSize_.load(); }
    void SetMtuSize(int bytes) { mtuSize_ = bytes; }
    bool MtuChecked() const { return mtuChecked_.load(); }
    void SetMtuChecked() { mtuChecked_ = true; }

   private:
    // The field of a text key and its width with the NUL.
    bool TextFor(int key, char** field, size_t* width);
    int SetText(int key, const void* value);
    bool ValidChannel(int channel) const;
    bool ValidSession(int stream, int channel);
    int SetOnlineLocked(int channel, int value);
    int ChannelCallback(const char* channelText, int length, int value);

    RelayIpMgr& relayCache_;
    BrookStream::IWorkLogManager* workLog_;
    std::recursive_mutex mutex_;

    StreamAppConfig login_{};
    StreamCallbackParam callbacks_{};
    char deviceId_[60] = {};
    char text3_[32] = {};
    char version_[20] = {};
    char relayDomain_[260] = {};
    char authServer_[260] = {};
    char serial_[64] = {};
    char moduleId_[64] = {};
    char fwVersion_[64] = {};
    char appVersion_[64] = {};
    int value4_ = 0;
    int value6_ = 0;
    int rateLimit_ = 0;
    int bufferSize_ = kDefaultBufferSize;
    int eventSpan_ = 0;
    int directSpeed_ = kDefaultDirectSpeed;
    void* frameStore_ = nullptr;

    int streamCount_ = 0;
    int channelCount_ = 0;
    std::vector<StreamVideoConfig> videoConfigs_;
    std::vector<StreamAudioConfig> audioConfigs_;
    std::vector<uint8_t> online_;
    std::vector<uint8_t> relayLink_;

    std::string talkSource_;
    int talkRefs_ = 0;
    std::atomic<int> talkBytes_{0};
    int64_t talkStartMs_ = 0;

    std::atomic<uint8_t> fwSupportDirect_{0};
    std::atomic<uint8_t> pbSpeedSupport_{0};
    int directionalMode_ = 0;
    std::string relayStrategy_;
    int usedStrategy_ = 0;
    int64_t relayTokenTimeMs_ = 0;
    int tokenOnOff_ = 1;
    int tokenSwitchCount_ = 0;
    std::string directCheckFile_;
    std::atomic<bool> lowPower_{false};
    std::atomic<int> maxFrameLen_{kDefaultMaxFrameLen};
    std::atomic<int> mtuSize_{kDefaultMtu};
    std::atomic<bool> mtuChecked_{false};
};
