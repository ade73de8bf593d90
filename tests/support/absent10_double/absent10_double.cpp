#include "tests/support/absent10_double/absent10_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "cloudstream/absent10/EventsSide.h"
#include "cloudstream/buffers/StaticTagManager.h"

namespace TestSupport {
namespace {

struct Absent10State {
    std::mutex mutex;
    std::vector<Absent10Call> calls;
    Absent10Script script;
    std::set<std::unique_ptr<int>> liveHandles;
};

Absent10State& Absent10Shared() {
    static Absent10State* state = new Absent10State;
    return *state;
}

// Arguments as text: numbers, "ptr"/"null" for pointers, texts as they are.
void Absent10Put(std::ostringstream&) {}
template <typename T, typename... Rest>
void Absent10Put(std::ostringstream& out, const T& first, const Rest&... rest);

inline void Absent10One(std::ostringstream& out, const char* text) { out << (text ? text : "null"); }
inline void Absent10One(std::ostringstream& out, char* text) { Absent10One(out, static_cast<const char*>(text)); }
inline void Absent10One(std::ostringstream& out, bool value) { out << (value ? 1 : 0); }
inline void Absent10One(std::ostringstream& out, int value) { out << value; }
inline void Absent10One(std::ostringstream& out, int64_t value) { out << value; }
template <typename T>
void Absent10One(std::ostringstream& out, T* pointer) {
    out << (pointer ? "ptr" : "null");
}

template <typename T, typename... Rest>
void Absent10Put(std::ostringstream& out, const T& first, const Rest&... rest) {
    Absent10One(out, first);
    if (sizeof...(rest) > 0) out << ",";
    Absent10Put(out, rest...);
}

template <typename... Args>
void Absent10Record(const char* op, const Args&... args) {
    std::ostringstream out;
    Absent10Put(out, args...);
    CAbsent10Double::Instance().Record(op, out.str());
}

Absent10Script Absent10Now() { return CAbsent10Double::Instance().Current(); }

}  // namespace

CAbsent10Double& CAbsent10Double::Instance() {
    static CAbsent10Double* self = new CAbsent10Double;
    return *self;
}

void CAbsent10Double::Reset() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.clear();
    s.script = Absent10Script{};
    s.liveHandles.clear();
}

void CAbsent10Double::Script(const Absent10Script& script) {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.script = script;
}

Absent10Script CAbsent10Double::Current() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.script;
}

std::vector<Absent10Call> CAbsent10Double::Calls() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.calls;
}

std::vector<Absent10Call> CAbsent10Double::CallsOf(const std::string& op) {
    std::vector<Absent10Call> out;
    for (const Absent10Call& c : Calls()) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

bool CAbsent10Double::IsLiveHandle(void* handle) {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    for (const auto& h : s.liveHandles) {
        if (h.get() == handle) return true;
    }
    return false;
}

void* CAbsent10Double::NewLiveHandle() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.liveHandles.insert(std::make_unique<int>(0)).first->get();
}

bool CAbsent10Double::DropLiveHandle(void* handle) {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    for (auto it = s.liveHandles.begin(); it != s.liveHandles.end(); ++it) {
        if (it->get() == handle) {
            s.liveHandles.erase(it);
            return true;
        }
    }
    return false;
}

void CAbsent10Double::Record(const std::string& op, const std::string& args) {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.push_back({op, args});
}

}  // namespace TestSupport

using TestSupport::Absent10Now;
using TestSupport::Absent10Record;

StaticTagManager::StaticTagManager() = default;
StaticTagManager::~StaticTagManager() = default;

void StaticTagManager::GetVideoStatic(StaticVideoState* out) {
    Absent10Record("StaticTagManager::GetVideoStatic");
    if (!out) return;
    const TestSupport::Absent10Script now = Absent10Now();
    out->isStatic = now.isStatic;
    out->tag = 1;
    out->lastStaticTime = now.lastStaticTime;
}
void StaticTagManager::SetStaticStatus(int state) { Absent10Record("StaticTagManager::SetStaticStatus", state); }
void StaticTagManager::SetOnoff(bool on) { Absent10Record("StaticTagManager::SetOnoff", on); }

int EventBatchPicture::PushEventBatchPicture(int type, int value1, int value2, int value3) {
    Absent10Record("EventBatchPicture::PushEventBatchPicture", type, value1, value2, value3);
    return Absent10Now().batchResult;
}

P2PPlayback& P2PPlayback::Instance() {
    static P2PPlayback* playback = new P2PPlayback;
    return *playback;
}
void P2PPlayback::Init(int reserved) { Absent10Record("P2PPlayback::Init", reserved); }
void P2PPlayback::Uninit() { Absent10Record("P2PPlayback::Uninit"); }
void P2PPlayback::StartP2P() { Absent10Record("P2PPlayback::StartP2P"); }
void P2PPlayback::StopP2P() { Absent10Record("P2PPlayback::StopP2P"); }
int P2PPlayback::GetLiveClientCount() {
    Absent10Record("P2PPlayback::GetLiveClientCount");
    return Absent10Now().liveClients;
}
int P2PPlayback::SendXMPPMessage(const char* destination, const char* message, int timeoutMs, int request,
                                 int hasCommandId, int commandId) {
    Absent10Record("P2PPlayback::SendXMPPMessage", destination, message, timeoutMs, request, hasCommandId,
                   commandId);
    return Absent10Now().xmppResult;
}
void P2PPlayback::HandleP2PMsg(int type, const char* text, int length, const char* sender, int reserved) {
    const std::string body = text && length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
    Absent10Record("P2PPlayback::HandleP2PMsg", type, body.c_str(), length, sender, reserved);
}

void P2pBuffer::Init(StreamBufMgr* store, int streamIndex, int channel) {
    Absent10Record("P2pBuffer::Init", store, streamIndex, channel);
}
void P2pBuffer::RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc&) {
    Absent10Record("P2pBuffer::RecallWriteBuffer", packet);
}
void P2pBuffer::ClearAllBuffers() { Absent10Record("P2pBuffer::ClearAllBuffers"); }
void* P2pBuffer::GetPlayHandle() {
    Absent10Record("P2pBuffer::GetPlayHandle");
    return TestSupport::CAbsent10Double::Instance().NewLiveHandle();
}
int P2pBuffer::GetP2PData(void* handle, uint8_t* buffer, int size, void* frameInfo, int flag) {
    Absent10Record("P2pBuffer::GetP2PData", handle, buffer, size, frameInfo, flag);
    return TestSupport::CAbsent10Double::Instance().IsLiveHandle(handle) ? Absent10Now().liveData : 0;
}
int P2pBuffer::GetPlayHandleStat(void* handle, P2pPlayHandleStat* out) {
    Absent10Record("P2pBuffer::GetPlayHandleStat", handle);
    if (!TestSupport::CAbsent10Double::Instance().IsLiveHandle(handle)) return 0;
    if (out) *out = P2pPlayHandleStat{};
    return 1;
}
int P2pBuffer::ReleasePlayHandle(void* handle) {
    Absent10Record("P2pBuffer::ReleasePlayHandle", handle);
    return TestSupport::CAbsent10Double::Instance().DropLiveHandle(handle) ? 1 : 0;
}
int P2pPlayHandleGetFrameInfo(void* handle, void* frameInfo) {
    Absent10Record("P2pPlayHandleGetFrameInfo", handle, frameInfo);
    return 0;
}

void MixedThirdFace::SetSendEnabled(bool on) { Absent10Record("MixedThirdFace::SetSendEnabled", on); }
void MixedThirdFace::SetMaxSendNum(int count) { Absent10Record("MixedThirdFace::SetMaxSendNum", count); }
void MixedThirdFace::SetBufferMax(int count) { Absent10Record("MixedThirdFace::SetBufferMax", count); }
