// Recording doubles of the events, uploads and playback side's services a
// cloud session calls (cloudstream/absent10/EventsSide.h). A test
// program links the object library absent10_double beside cloudstream and
// these bodies take the place of the stand-ins: every call is kept with its
// arguments, and the results are scripted. Unscripted, each answers what
// the stand-in answers (an absent feature), so tests that do not script it
// see the same session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// One call: "Class::Operation" and its arguments as text, comma-separated
// (pointers as "ptr" or "null", texts as they are).
struct Absent10Call {
    std::string op;
    std::string args;
};

// Results the doubles give.
struct Absent10Script {
    int historyStart = 0;
};

class CAbsent10Double {
   public:
    static CAbsent10Double& Instance();
    void Reset();  // no calls, default script, no uploader alive
    void Script(const Absent10Script& script);
    Absent10Script Current();
    std::vector<Absent10Call> Calls();
    // The calls of one operation, in order.
    std::vector<Absent10Call> CallsOf(const std::string& op);

    // For the doubles' bodies.
    void Record(const std::string& op, const std::string& args);
};

}  // namespace TestSupport
