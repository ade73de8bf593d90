#include "tests/support/absent10_double/absent10_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "cloudstream/absent10/EventsSide.h"

namespace TestSupport {
namespace {

struct Absent10State {
    std::mutex mutex;
    std::vector<Absent10Call> calls;
    Absent10Script script;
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

    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
}

void CAbsent10Double::Record(const std::string& op, const std::string& args) {
    Absent10State& s = Absent10Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.push_back({op, args});
}

}  // namespace TestSupport

using TestSupport::Absent10Now;
using TestSupport::Absent10Record;

