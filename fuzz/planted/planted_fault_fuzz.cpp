// The planted fault: a reader of tagged records (a tag byte, a length byte,
// that many bytes) that, for the tag 'X', also reads the byte after the
// record: past the end of the input when such a record is the last one.
// Test-only (fuzz/planted/CMakeLists.txt); nothing else links it.
#include <cstddef>
#include <cstdint>

namespace {

volatile uint8_t g_plantedSink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t tag = data[pos];
        const size_t length = data[pos + 1];
        if (pos + 2 + length > size) break;
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[pos + 2 + i]);
        if (tag == 'X') sum = static_cast<uint8_t>(sum + data[pos + 2 + length]);  // the fault
        g_plantedSink = sum;
        pos += 2 + length;
    }
    return 0;
}
