// The factory QR command: line 1 the marker, line 2 the test type, the rest
// the test's parameters; and the throughput server's option words, the only
// part of a QR code that reaches a program's own option parser.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Device {

constexpr size_t kFactoryMaxParams = 75;

// The type and parameters of a QR text; false when it names no test (a type
// outside 1 to 4, parameters of kFactoryMaxParams characters or more).
bool ParseFactoryCommand(const std::string& text, int* type, std::string* params);

// The option text as words, or false when a word is not a server option
// the test allows (-s, -D, -1, -V, -p N, -i N, -B ADDRESS, -f [kKmMgG]).
bool FactoryIperfWords(const std::string& text, std::vector<std::string>* words);

}  // namespace Device
