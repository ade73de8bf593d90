// A scripted P2P client for the channel manager and the services above it:
// every call is kept, channels answer with the ids the test set, and what a
// session sends is collected per session id (a viewer reads it back). A
// send can be cut short to show how callers take a short write.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/p2p/P2PClientPort.h"

namespace P2PViewTest {

class ScriptedClient : public P2PClientPort {
   public:
    struct Channel {
        std::string local, peer;
    };

    int Create(int maxChannels) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back("create " + std::to_string(maxChannels));
        return createResult;
    }
    int Init(const char* stunHost, int stunPort, const char* turnHost, int turnPort) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back("init " + std::string(stunHost) + ":" + std::to_string(stunPort) + " " + turnHost + ":" +
                          std::to_string(turnPort));
        return 0;
    }
    int InstallCallbacks(IP2PClientEvents*) override { return Record("callbacks"); }
    int Start() override {
        Record("start");
        if (onStart) onStart();
        return 0;
    }
    int Stop() override {
        Record("stop");
        if (onStop) onStop();
        return 0;
    }
    void Destroy() override {
        Record("destroy");
        if (onDestroy) onDestroy();
    }
    int HandleSignal(int kind, const char* text, int length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back("signal " + std::to_string(kind) + " " + std::string(text ? text : "", length > 0 ? length : 0));
        return 0;
    }
    int CreateChannel(const char* localId, const char* peerId, int, P2PChannelId out) override {
        std::lock_guard<std::mutex> hold(m_lock);
        const std::string id = "made" + std::to_string(++m_made);
        m_channels[id] = Channel{localId, peerId};
        std::strncpy(out, id.c_str(), sizeof(P2PChannelId) - 1);
        m_calls.push_back("createchannel " + id);
        return 0;
    }
    int GetChannelInfo(const char* channelId, P2PChannelInfo* info) override {
        std::lock_guard<std::mutex> hold(m_lock);
        *info = P2PChannelInfo{};
        auto it = m_channels.find(channelId);
        if (it == m_channels.end()) return 0;
        std::strncpy(info->channelId, channelId, sizeof info->channelId - 1);
        std::strncpy(info->localId, it->second.local.c_str(), sizeof info->localId - 1);
        std::strncpy(info->remoteId, it->second.peer.c_str(), sizeof info->remoteId - 1);
        return 0;
    }
    int DestroyChannel(const char* channelId) override { return Record(std::string("destroychannel ") + channelId); }
    int CreateSession(const char* channelId, P2PSessionId* out) override {
        std::lock_guard<std::mutex> hold(m_lock);
        out->session = &m_made;
        out->sessionId = 1000 + static_cast<uint32_t>(++m_made);
        m_calls.push_back(std::string("createsession ") + channelId);
        return 0;
    }
    int SendSessionData(const P2PSessionId& session, const uint8_t* data, int length, int) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_destroyed.count(session.sessionId)) return -1;
        int taken = length;
        const int left = cutAfter.load();
        if (left >= 0) {
            taken = left < length ? left : length;
            cutAfter = left - taken;
        }
        m_sent[session.sessionId].append(reinterpret_cast<const char*>(data), static_cast<size_t>(taken));
        return taken;
    }
    int DestroySession(P2PSessionId* session) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_destroyed[session->sessionId] = 1;
        m_calls.push_back("destroysession " + std::to_string(session->sessionId));
        session->session = nullptr;
        session->sessionId = 0;
        return 0;
    }

    void SetChannel(const std::string& id, const std::string& local, const std::string& peer) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_channels[id] = Channel{local, peer};
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    int Count(const std::string& call) {
        int n = 0;
        for (const std::string& c : Calls()) n += c == call ? 1 : 0;
        return n;
    }
    std::string Sent(uint32_t session) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sent[session];
    }
    bool Destroyed(uint32_t session) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_destroyed.count(session) > 0;
    }

    int createResult = 0;
    // Runs in Stop, as the library's last reports run while it stops.
    // Run inside Start, Stop and Destroy (a library reporting meanwhile).
    std::function<void()> onStart, onStop, onDestroy;
    std::atomic<int> cutAfter{-1};  // bytes the client still takes (-1: all)

   private:
    int Record(const std::string& call) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
        return 0;
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::map<std::string, Channel> m_channels;
    std::map<uint32_t, std::string> m_sent;
    std::map<uint32_t, int> m_destroyed;
    int m_made = 0;
};

}  // namespace P2PViewTest
