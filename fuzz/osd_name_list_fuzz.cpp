// The text overlay list the cloud sends (customer configuration key 1063):
// three parts, the "encode" flag, the stated "size" (each an integer, empty
// for a missing member, any other text a string member) and the "value"
// text, run through the decoder (base64, zlib) to the overlay records.
// Promises: the count is 0 or the size of the text's "osd" array; every
// name ends inside its 200 bytes; an inflated text never exceeds the
// stated size and its slack.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/setting/BriskoImageKeys.h"

namespace {

void OsdFuzzMember(Json::Value* object, const char* name, const std::string& text) {
    if (text.empty()) return;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (end && *end == '\0' && errno == 0 && n >= INT32_MIN && n <= INT32_MAX) {
        (*object)[name] = static_cast<int>(n);
    } else {
        (*object)[name] = text;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        sdk_log_set_level(9);
        return true;
    }();
    (void)quiet;
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 3);
    if (parts.size() < 3) return 0;
    Json::Value value(Json::objectValue);
    OsdFuzzMember(&value, "encode", parts[0]);
    OsdFuzzMember(&value, "size", parts[1]);
    value["value"] = parts[2];

    std::string text;
    if (!BriskoOsdListText(value, &text)) {
        if (!text.empty()) FuzzSupport::Fail("a failed decode left text");
        return 0;
    }
    const Json::Value& encode = JsonMember(value, "encode");
    if (encode.isInt() && encode.asInt() == 1) {
        const int stated = JsonMember(value, "size").asInt();
        if (stated <= 0 || stated > kBriskoOsdListMaxSize) FuzzSupport::Fail("a size out of range decoded");
        if (text.size() > static_cast<size_t>(stated) + 100) FuzzSupport::Fail("inflated past the stated size");
    }
    const std::vector<cc_osd_name_entry> records = BriskoOsdListRecords(text);

    size_t expected = 0;
    Json::Value root;
    if (JsonParseText(text, &root)) {
        const Json::Value* osd = JsonFind(root, "osd");
        if (osd && osd->isArray()) expected = osd->size();
    }
    if (records.size() != expected) FuzzSupport::Fail("count is not the osd array's size");
    for (const cc_osd_name_entry& record : records) {
        if (!std::memchr(record.name, '\0', sizeof record.name)) FuzzSupport::Fail("a name without its end");
    }
    return 0;
}
