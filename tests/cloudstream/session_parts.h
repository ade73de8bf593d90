// The collaborators a cloud-session test builds its sessions over: the
// manual clock, an address cache, a work log that keeps its lines, a store
// over both and a fault injector that is off.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/support/fake_host/fake_host.h"

namespace CloudTest {

// A server command as the relay sends it (content is not copied).
inline RelayMessage ServerCommand(bool hasType, uint32_t type, char* content = nullptr, uint32_t clients = 0) {
    RelayMessage m{};
    m.type = RELAY_MSG_SERVER_CMD;
    m.has_server_cmd = true;
    m.server_cmd.has_type = hasType;
    m.server_cmd.type = type;
    m.server_cmd.content = content;
    m.server_cmd.client_count = clients;
    return m;
}

// Audio bytes for talk-back packages.
inline const uint8_t kTalkBytes[320] = {1, 2, 3, 4, 5, 6, 7, 8};

// A talk-back audio package of a viewer as the relay sends it; its audio
// travels beside it, as the connection's reader leaves it (size 0: the end
// marker; flags 20: a message file).
inline MediaPackage TalkAudio(const char* viewer, uint32_t size = 320, uint32_t start = 0, uint32_t flags = 0) {
    MediaPackage p{};
    p.type = 1;
    p.span = 40;
    p.size = size;
    p.starttime = start;
    p.audiotalkid = const_cast<char*>(viewer);
    p.has_flags = flags != 0;
    p.flags = flags;
    return p;
}

// A message command as the relay sends it: entries of (type, properties).
class MessageCommand {
   public:
    using Entry = std::pair<uint32_t, std::vector<std::pair<std::string, std::string>>>;
    MessageCommand(uint32_t cmd, std::vector<Entry> entries, const char* extra = nullptr)
        : entries_(std::move(entries)), extra_(extra ? extra : "") {
        infos_.resize(entries_.size());
        values_.resize(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            for (auto& kv : entries_[i].second) {
                KeyValue v{};
                v.key = &kv.first[0];
                v.value = &kv.second[0];
                values_[i].push_back(v);
            }
            infos_[i].type = entries_[i].first;
            infos_[i].properties_count = static_cast<pb_size_t>(values_[i].size());
            infos_[i].properties = values_[i].empty() ? nullptr : values_[i].data();
        }
        message_.type = RELAY_MSG_MESSAGE_CMD;
        message_.has_msg_cmd = true;
        message_.msg_cmd.cmd = cmd;
        message_.msg_cmd.infos_count = static_cast<pb_size_t>(infos_.size());
        message_.msg_cmd.infos = infos_.empty() ? nullptr : infos_.data();
        if (extra) message_.msg_cmd.extra = &extra_[0];
    }
    MessageCommand(const MessageCommand&) = delete;
    const RelayMessage& Get() const { return message_; }

   private:
    std::vector<Entry> entries_;
    std::string extra_;
    std::vector<MsgInfo> infos_;
    std::vector<std::vector<KeyValue>> values_;
    RelayMessage message_{};
};

struct SessionParts {
    Board::Clock::ManualScope clock_;
    RelayIpMgr cache_;
    RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
    StreamFaultInjector faults_{false};

    // The fake host, fresh, as the store's host callbacks, and the stream
    // lists of two streams on one channel (programs that call it link
    // fake_host).
    void UseFakeHost() {
        TestSupport::CFakeHost::Instance().Reset();
        StreamCallbackParam callbacks = TestSupport::CFakeHost::Instance().Callbacks();
        config_.SetConfig(kCfgCallbacks, &callbacks);
        config_.CreateStreamConfigList(2, 1);
    }
};

// A session whose packets go to a list instead of a relay connection.
class SendingSession : public RealStream {
   public:
    using RealStream::RealStream;
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(sentLock_);
        return sent_;
    }
    void FailSends(bool fail) {
        std::lock_guard<std::mutex> lock(sentLock_);
        fail_ = fail;
    }
    // Data sent to viewers as ipcam command 3: (viewer, bytes).
    std::vector<std::pair<std::string, std::string>> IpcamSent() {
        std::lock_guard<std::mutex> lock(sentLock_);
        return ipcam_;
    }

   protected:
    int Send(const void* data, int length) override {
        std::lock_guard<std::mutex> lock(sentLock_);
        if (fail_) return 0;
        sent_.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        return 1;
    }
    int SendIpcamData(const void* data, int size, const char* viewerId) override {
        std::lock_guard<std::mutex> lock(sentLock_);
        if (fail_) return 0;
        ipcam_.emplace_back(viewerId ? viewerId : "", std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
        return 1;
    }

   private:
    std::mutex sentLock_;
    std::vector<std::string> sent_;
    std::vector<std::pair<std::string, std::string>> ipcam_;
    bool fail_ = false;
};

}  // namespace CloudTest
