// Outside texts on their way into a log line: a line feed or another
// control character in them must not start a line of its own.
#pragma once

#include <string>
#include <string_view>

// The text with control characters written as "\n", "\r", "\t" or "\xHH";
// every other byte as it is.
std::string LogEscaped(std::string_view text);
