// One machine-readable line per figure a benchmark measures, printed beside
// its own text, for scripts/run-benches to gather into one report:
//   @figure<TAB>what=...<TAB>unit=...<TAB>better=higher|lower<TAB>ours=...
//          <TAB>reference=...<TAB>reference_value=...[<TAB>form=...]
// Both numbers are in `unit`; the runner reports ours / reference.
#pragma once

#include <cstdio>
#include <string>

#include "bench/support/child_timing.h"

namespace BenchSupport {

enum class Better { kHigher, kLower };

// Tabs and line ends would break the line apart.
inline std::string FigureText(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// `form` names the references' form of a TLS or AES figure (AesFormName),
// empty for the others.
inline void PrintFigure(const std::string& what, const std::string& unit, Better better, double ours,
                        const std::string& reference, double referenceValue,
                        const std::string& form = "") {
    std::string line = "@figure\twhat=" + FigureText(what) + "\tunit=" + FigureText(unit) +
                       "\tbetter=" + (better == Better::kHigher ? "higher" : "lower");
    char number[64];
    std::snprintf(number, sizeof number, "%.6g", ours);
    line += std::string("\tours=") + number + "\treference=" + FigureText(reference);
    std::snprintf(number, sizeof number, "%.6g", referenceValue);
    line += std::string("\treference_value=") + number;
    if (!form.empty()) line += "\tform=" + FigureText(form);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A measure with one right value, not a figure beside a reference (heap
// calls once warm, frames lost): a line saying it, and false (said on
// standard error) when it is not that value. The benchmark then fails.
inline bool CheckFigure(const std::string& what, double measured, double expected = 0) {
    const bool ok = measured == expected;
    std::printf("check %s: %.6g (must be %.6g)%s\n", what.c_str(), measured, expected, ok ? "" : ": FAILED");
    std::fflush(stdout);
    if (!ok) std::fprintf(stderr, "check failed: %s is %.6g, not %.6g\n", what.c_str(), measured, expected);
    return ok;
}

// A program beside its reference over the same `megabytes`: speed and
// processor time, two figures.
inline void PrintTransferFigures(const std::string& what, double megabytes, const Timing& ours,
                                 const std::string& reference, const Timing& ref,
                                 const std::string& form = "") {
    PrintFigure(what + ", speed", "MB/s", Better::kHigher, megabytes / ours.seconds, reference,
                megabytes / ref.seconds, form);
    PrintFigure(what + ", processor time", "s", Better::kLower, ours.cpu, reference, ref.cpu, form);
}

}  // namespace BenchSupport
