#include "tests/support/absent10_double/absent10_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "cloudstream/absent10/EventsSide.h"

struct RawDataUploader {
    int provider;
};

namespace TestSupport {
namespace {

struct Absent10State {
    std::mutex mutex;
    std::vector<Absent10Call> calls;
    Absent10Script script;
    int liveUploaders = 0;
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
    s.liveUploaders = 0;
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

int CAbsent10Double::LiveUploaders() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.liveUploaders;
}

void CAbsent10Double::Record(const std::string& op, const std::string& args) {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.push_back({op, args});
}

void CAbsent10Double::UploaderCreated() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    ++s.liveUploaders;
}

void CAbsent10Double::UploaderDestroyed() {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    --s.liveUploaders;
}

}  // namespace TestSupport

using TestSupport::Absent10Now;
using TestSupport::Absent10Record;

bool CRawDataRelay::Start() {
    Absent10Record("CRawDataRelay::Start");
    return Absent10Now().relayStarts;
}
void CRawDataRelay::Stop() { Absent10Record("CRawDataRelay::Stop"); }
void CRawDataRelay::SetCallback(RawDataCallback callback, void* user) {
    Absent10Record("CRawDataRelay::SetCallback", reinterpret_cast<void*>(callback), user);
}
void CRawDataRelay::OnFile(const RawFileInfo* file) {
    Absent10Record("CRawDataRelay::OnFile", file ? file->path : nullptr);
}



RawDataUploader* RawDataUploadCreate(int provider, RawDataCallback callback, void* user) {
    Absent10Record("RawDataUploadCreate", provider, reinterpret_cast<void*>(callback), user);
    if (!Absent10Now().uploaderCreated) return nullptr;
    TestSupport::CAbsent10Double::Instance().UploaderCreated();
    return new RawDataUploader{provider};
}
void RawDataUploadDestroy(RawDataUploader* uploader) {
    Absent10Record("RawDataUploadDestroy", uploader);
    if (!uploader) return;
    TestSupport::CAbsent10Double::Instance().UploaderDestroyed();
    delete uploader;
}
void RawDataUploadSetDvrDays(RawDataUploader* uploader, int days) {
    Absent10Record("RawDataUploadSetDvrDays", uploader, days);
}
void RawDataUploadSetParam(RawDataUploader* uploader, int entryType, const char* key, const char* value,
                           int flag, const char* certPath) {
    Absent10Record("RawDataUploadSetParam", uploader, entryType, key, value, flag, certPath);
}
int RawDataUploadGetStatus(RawDataUploader* uploader) {
    Absent10Record("RawDataUploadGetStatus", uploader);
    return uploader ? Absent10Now().uploaderStatus : -1;
}
int RawDataUploadIsUseApp0Valid(RawDataUploader* uploader) {
    Absent10Record("RawDataUploadIsUseApp0Valid", uploader);
    return uploader ? Absent10Now().app0Valid : 0;
}
void RawDataUploadOnFile(RawDataUploader* uploader, const RawFileRecord* file, int kind) {
    Absent10Record("RawDataUploadOnFile", uploader, file, kind);
}
int64_t RawDataUploadLastTime(RawDataUploader* uploader) {
    Absent10Record("RawDataUploadLastTime", uploader);
    return uploader ? Absent10Now().uploaderLastTime : 0;
}
