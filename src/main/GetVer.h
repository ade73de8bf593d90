// The product's version script: "<dir>/getver.sh <key>" prints one fact of
// the product image (for the key "moduleid", the module id).
#pragma once

#include <string>

// Runs the script with the key through the command runner and assigns the
// first line of its output (at most 256 bytes, CR and LF removed) to out.
// False, leaving out untouched, when the command cannot be run.
bool pipe_getver(const char* dir, const char* key, std::string* out);
