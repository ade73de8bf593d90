// The face lists the camera core reads: server face messages, the cloud's
// face list and face.cfg. The first byte chooses which; the rest is the
// text. Records must stay terminated within their widths, at most
// kFaceListMax changes of one message queue, and a face.cfg the removal
// rewrote must read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/faces/FaceSync.h"
#include "sdk/api/cc_face_records.h"

namespace {

void FaceFuzzTerminated(const FaceRecord& r) {
    if (!std::memchr(r.personId, 0, sizeof r.personId) || !std::memchr(r.featureId, 0, sizeof r.featureId) ||
        !std::memchr(r.url, 0, sizeof r.url) || !std::memchr(r.md5, 0, sizeof r.md5))
        FuzzSupport::Fail("face record text not terminated in its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file = which == 2 ? text : std::string();
    int writes = 0;
    CFaceSync::Links links;
    links.fetchList = [&](std::string* out) {
        *out = which == 1 ? text : std::string();
        return which == 1 ? 0 : -1;
    };
    links.report = [](const char*, int) { return 0; };
    links.download = [](const char*, std::string* body) {
        *body = "abc";
        return true;
    };
    links.readFile = [&](char* buffer, int length) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(length), file.size()));
        std::memcpy(buffer, file.data(), static_cast<size_t>(n));
        return n;
    };
    links.writeFile = [&](const char* t, int length) {
        file.assign(t, static_cast<size_t>(length));
        ++writes;
        return length;
    };
    links.product = [](void* record) {
        const auto* op = static_cast<const cc_face_op*>(record);
        if (op->count != 1 || !op->entries || !op->entries->subject) FuzzSupport::Fail("face operation malformed");
        return 0;
    };
    links.startWorker = false;
    CFaceSync sync(links);
    sync.Sync();
    if (which == 0) {
        sync.Message(text.c_str());
        if (sync.Pending().size() > static_cast<size_t>(kFaceListMax)) FuzzSupport::Fail("more than a list queued");
    }
    for (const FaceRecord& r : sync.Pending()) FaceFuzzTerminated(r);
    FaceRecord list[kFaceListMax];
    int count = 0;
    if (sync.LocalList(list, &count)) {
        if (count < 0 || count > kFaceListMax) FuzzSupport::Fail("local list past its capacity");
        for (int i = 0; i < count; ++i) FaceFuzzTerminated(list[i]);
    }
    char event[1024];
    if (sync.EventText(count > 0 ? list[0].featureId : "x", event, sizeof event, 1) &&
        !std::memchr(event, 0, sizeof event))
        FuzzSupport::Fail("event text not terminated");
    if (which == 2 && count > 0) {
        // Removing a listed face rewrites the file; what is left reads back.
        FaceRecord removed = list[0];
        removed.action = 0;
        const int before = count;
        if (sync.UnRegist(removed)) {
            if (writes != 1) FuzzSupport::Fail("removal reported without a write");
            int after = 0;
            FaceRecord again[kFaceListMax];
            if (file.find("\"facecfg\"") == std::string::npos) FuzzSupport::Fail("rewritten face.cfg lost its list");
            if (sync.LocalList(again, &after) && after > before) FuzzSupport::Fail("removal added faces");
        }
    }
    sync.RunPending();
    return 0;
}
