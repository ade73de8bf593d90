// The planted throw: a reader of a JSON object's "n" member that converts
// it with jsoncpp's own asInt(), which throws for a number int cannot hold
// (4294967296). No one catches it, as no product code would: the fuzz trees
// build with the product's exception settings, so the throw ends the target
// (std::terminate) and counts as a crash. Test-only
// (fuzz/planted/CMakeLists.txt); nothing else links it.
#include <cstddef>
#include <cstdint>

#include "bases/common/json/json_util.h"

namespace {

volatile int g_plantedThrowSink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value root;
    if (!JsonParseText(reinterpret_cast<const char*>(data), size, &root)) return 0;
    const Json::Value& n = JsonMember(root, "n");
    if (n.isIntegral()) g_plantedThrowSink = n.asInt();  // the fault
    return 0;
}
