// What the event service and the relay hand the partner event reporter:
// the authorisation answer (UpdateAuth), the presigned-URL answer
// (ParsePresignedUrls), the event post's answer, and the transfer
// wrapper's answer bytes as libcurl delivers them. The first byte chooses
// the parser. An accepted authorisation is in force; cached URLs name one
// of the requested keys and carry no line break; the stored answer stays
// below its bound and ends in a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/events/CurlWrap.h"
#include "fuzz/support/fuzz_support.h"

namespace {

ConfigData& EventFuzzConfig() {
    static RelayIpMgr* cache = new RelayIpMgr;
    static ConfigData* config = new ConfigData(*cache, nullptr);
    return *config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (choice % 4) {
        case 0: {
            CommonThirdEvent reporter(EventFuzzConfig());
            if (reporter.UpdateAuth(text.c_str()) && reporter.NeedAuth()) {
                FuzzSupport::Fail("accepted authorisation not in force");
            }
            break;
        }
        case 1: {
            CommonThirdEvent reporter(EventFuzzConfig());
            const std::vector<std::string> keys = {"cam_1700000000000_000.jpg", "cam_1700000000000_001.jpg",
                                                   "cam_1700000000000_002.jpg", "cam_1700000000000_003.jpg",
                                                   "cam_1700000000000_004.jpg"};
            reporter.ParsePresignedUrls(keys, text);
            for (const auto& entry : reporter.UrlCache()) {
                if (entry.tempUrl.find(entry.objectKey) == std::string::npos) FuzzSupport::Fail("URL without its key");
                if (entry.tempUrl.find_first_of("\r\n") != std::string::npos) FuzzSupport::Fail("URL with a line break");
            }
            reporter.ClearExpiredUrl();
            break;
        }
        case 2: {
            // The post's answer buffer holds at most 1023 characters.
            const size_t length = text.size() < 1023 ? text.size() : 1023;
            CommonThirdEvent::ServiceAnswerCode(text.data(), length);
            break;
        }
        default: {
            CurlWrap wrap;
            std::string bytes = text;
            size_t at = 0;
            size_t step = 1 + (choice >> 2) * 97;
            while (at < bytes.size()) {
                size_t n = bytes.size() - at < step ? bytes.size() - at : step;
                if (CurlWrap::WriteDataCallback(&bytes[at], 1, n, &wrap) != n) FuzzSupport::Fail("short write answer");
                at += n;
                step = step * 3 + 1;
            }
            if (wrap.ResponseLength() >= CurlWrap::kResponseSize || wrap.Response()[wrap.ResponseLength()] != '\0') {
                FuzzSupport::Fail("answer outside its buffer");
            }
            break;
        }
    }
    return 0;
}
