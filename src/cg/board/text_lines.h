// The lines of a small text file of the board (hosts file, control files),
// each cut at its first '#': what is left is the line's content.
#pragma once

#include <string>
#include <vector>

namespace Board {
namespace Detail {

std::vector<std::string> UncommentedLines(const std::string& text);

}  // namespace Detail
}  // namespace Board
