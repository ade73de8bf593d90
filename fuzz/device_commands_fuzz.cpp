// Get and set requests of the device configuration as the camera core
// handles them (GetDeviceConfiguration, OnSetDeviceConfiguration) over the
// recording product table. The first byte chooses get or set and the
// message type, the next two the sub-request; the rest is the request's
// parameters. Every answer must be a response of the request; a value that
// cannot be read must not reach the product.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/fuzz_tidings.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/message/DeviceTidings.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

// Sub-requests that wait a second of real time or format the card are left
// to the unit tests.
bool DeviceFuzzSkipped(int sub) { return sub == 87 || sub == 535 || sub == 538; }

// Sub-requests whose only parameter is an int "value" read before any
// product call.
const std::set<int>& DeviceFuzzValueOnly() {
    static const std::set<int> subs = {2,   11,  12,  15,  19,  20,  21,  23,  28,  29,  30,  36,  37,
                                       99,  100, 102, 104, 105, 107, 108, 109, 116, 117, 149, 150, 160,
                                       165, 166, 167, 173, 179, 180, 181, 208, 210, 213, 216, 217, 221,
                                       222, 224, 228};
    return subs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cloud session the core reaches, for the whole run.
    static TestSupport::CRecordingCloudSession cloud;
    static TestSupport::ProductTableDouble* product = [] {
        auto* made = new TestSupport::ProductTableDouble;
        made->SetSnapshotBytes("JPEG");
        made->SetPartitions({{1000, 10}});
        cc_set_device(&made->table);
        return made;
    }();
    if (size < 3) return 0;
    const bool isSet = data[0] & 1;
    const int type = (data[0] >> 1) & 7;
    const int sub = (data[1] << 8 | data[2]) & 0x3FF;
    if (isSet && DeviceFuzzSkipped(sub)) return 0;
    const std::string params(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string text = R"({"msgSession":5,"msgSequence":6,"msgCategory":"camera",)"
                             R"("msgContent":{"bid":"b","request":)" +
                             std::to_string(isSet ? 0x701 : 0x700) + R"(,"subRequest":)" + std::to_string(sub) +
                             R"(,"requestParams":)" + params + "}}";
    auto request = CMsgRequest::Parse(R"({"deviceid":"peer"})", text.c_str());
    if (!request) return 0;

    cloud.Reset();
    product->Clear();
    if (isSet) {
        OnSetDeviceConfiguration(cloud.Face(), FuzzTidings(), request.get(), type, "cfig:1");
    } else {
        GetDeviceConfiguration(cloud.Face(), request.get(), type, "cfig:1");
    }
    const auto sent = cloud.CallsOf("Brook_Stream_SendXMPPMessage");
    if (sent.size() != 1) FuzzSupport::Fail("a request is answered once");
    for (const auto& message : sent) {
        auto answer = CMsgResponse::Parse("peer", message.args[1].c_str());
        if (!answer || answer->Session() != 5 || answer->Sequence() != 6 || answer->SubRequest() != sub)
            FuzzSupport::Fail("an answer that is no response of the request");
    }
    for (const auto& call : product->Calls()) {
        if (call.record.size() > 255) FuzzSupport::Fail("a text past its buffer reached the product");
    }
    int32_t value = 0;
    if (isSet && DeviceFuzzValueOnly().count(sub) && MsgReadValue(request->Root(), &value) != 0 &&
        !product->Calls().empty())
        FuzzSupport::Fail("a value that could not be read reached the product");
    return 0;
}
