// The integrity stamp of the cloud configuration files
// (src/common/src/file_stamp.h): the input is the file. It is checked, read
// and computed as found, then stamped; a file that took a stamp must pass
// the check afterwards, and its stamp must state the value computed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "src/common/src/file_stamp.h"

namespace {

constexpr char kStampFile[] = "/etc/conf/cloud_sdk.ini";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::WriteBoardFile(kStampFile, std::string(reinterpret_cast<const char*>(data), size));
    const int found = file_stamp_check(kStampFile);
    char digits[9] = {};
    const int read = file_stamp_read(kStampFile, digits);
    uint32_t value = 0;
    long length = 0;
    const int computed = file_stamp_compute(kStampFile, &value, &length);
    if (read != computed) FuzzSupport::Fail("stamp found by one reader only");
    if (found && !computed) FuzzSupport::Fail("a check passed without a stamp");
    if (computed && length != static_cast<long>(size)) FuzzSupport::Fail("length is not the file's");
    if (file_stamp_write(kStampFile) != 1) return 0;
    if (file_stamp_check(kStampFile) != 1) FuzzSupport::Fail("a written stamp does not pass");
    char written[9] = {};
    uint32_t after = 0;
    if (file_stamp_read(kStampFile, written) != 1 ||
        file_stamp_compute(kStampFile, &after, &length) != 1) {
        FuzzSupport::Fail("a written stamp cannot be read back");
    }
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08x", after);
    if (std::memcmp(written, expected, 8) != 0 || after != value) {
        FuzzSupport::Fail("the stamp does not state the file's value");
    }
    return 0;
}
