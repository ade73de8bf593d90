// Device messages from the server that the camera core reads itself: the
// device query message (device_handle_query_message) and the linked device
// ids (the "deviceid" member of a JSON text). The reply must be one
// terminated text inside the buffer, whole JSON whenever it fits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bases/common/json/json_util.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceBehaviour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDeviceInfo deviceInfo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The first byte chooses the reply buffer's size (1 to 256).
    const int replySize = size > 0 ? 1 + data[0] : 256;
    char reply[258];
    std::memset(reply, 'x', sizeof reply);
    device_handle_query_message(text.c_str(), reply, replySize);
    const size_t length = strnlen(reply, sizeof reply);
    if (length >= static_cast<size_t>(replySize)) FuzzSupport::Fail("reply not terminated in its buffer");
    if (reply[replySize] != 'x') FuzzSupport::Fail("reply written past its buffer");
    Internal::Json::Value parsed;
    if (length + 1 < static_cast<size_t>(replySize) && !JsonParseText(reply, length, &parsed))
        FuzzSupport::Fail("a whole reply is no JSON");

    char id[64];
    if (info_set_linked_device(0, text.c_str()) == 0 && !info_get_linked_device(0, id, sizeof id) &&
        JsonParseText(text, &parsed)) {
        const std::string given = GetJsonString(parsed, "deviceid");
        if (!given.empty() && given[0] != '\0') FuzzSupport::Fail("an accepted id is lost");
    }
    return 0;
}
