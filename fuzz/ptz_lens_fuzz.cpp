// Lens and panorama requests from the cloud as the core takes them: the
// device configuration's dispatch (OnSetDeviceConfiguration), which names
// the pan-tilt command of each lens sub-request, and ptz_panorama_request,
// over the recording product table. The first two bytes choose the sub-request (or the panorama), the
// rest is the request's parameters. Only the operations of the handled
// sub-requests may reach the head, and a preset list never holds more
// points than the request's "pos".
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/fuzz_tidings.h"
#include "private/mainprocess/ptz/PtzCommands.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/message/DeviceTidings.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

// The pan-tilt operations each sub-request may send.
std::set<int> PtzFuzzAllowed(int sub) {
    switch (sub) {
        case 5: return {2, 3};
        case 54: return {3};
        case 81: return {0};
        case 82: return {1, 5};
        case 161: return {6};
        case 163: return {9};
        case 170: return {7};
        case 171: return {8};
        case 177: return {12};
        case 153: return {10, 11};
        default: return {};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cloud session the core reaches, for the whole run.
    static TestSupport::CRecordingCloudSession cloud;
    static TestSupport::ProductTableDouble* product = [] {
        auto* made = new TestSupport::ProductTableDouble;
        cc_set_device(&made->table);
        return made;
    }();
    static const int kSubs[] = {5, 54, 81, 82, 161, 163, 170, 171, 177, 153, 6, 90};
    if (size < 2) return 0;
    const int sub = kSubs[data[0] % (sizeof kSubs / sizeof kSubs[0])];
    const std::string params(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string text = R"({"msgSession":5,"msgSequence":6,"msgCategory":"camera",)"
                             R"("msgContent":{"request":1793,"subRequest":)" +
                             std::to_string(sub) + R"(,"requestParams":)" + params + "}}";
    auto request = CMsgRequest::Parse(R"({"deviceid":"peer"})", text.c_str());
    if (!request) return 0;
    product->Clear();
    cloud.Reset();
    if (sub == 153) {
        const int result = ptz_panorama_request(request.get());
        if (result != 0 && result != kPtzCommandFailed) FuzzSupport::Fail("unknown result");
    } else {
        OnSetDeviceConfiguration(cloud.Face(), FuzzTidings(), request.get(), 0, "cfig:1");
        const auto sent = cloud.CallsOf("Brook_Stream_SendXMPPMessage");
        if (sent.size() != 1) FuzzSupport::Fail("a request is answered once");
        auto answer = CMsgResponse::Parse("peer", sent[0].args[1].c_str());
        const int code = answer ? answer->Result() : 1;
        if (code != 0 && code != -1 && code != kPtzCommandFailed) FuzzSupport::Fail("unknown result");
    }
    const std::set<int> allowed = PtzFuzzAllowed(sub);
    for (const auto& call : product->Calls()) {
        if (call.slot != TestSupport::kSlotPtz) continue;
        if (!allowed.count(call.op)) FuzzSupport::Fail("pan-tilt operation the sub-request does not send");
        if (call.op == 9) {
            const int pos = request->ArrayLength("pos");
            if (call.value < 0 || call.value > pos) FuzzSupport::Fail("preset list past the request's points");
        }
    }
    if (sub == 153 && data[1] & 1) {
        // The sweep ends: a last piece stops the head.
        ptz_panorama_picture(cloud.Face(), "j", 1, 1, 1);
    }
    return 0;
}
