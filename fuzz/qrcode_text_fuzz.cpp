// Provisioning texts read off QR codes (src/common/src/qrcode_text.h). The
// input's parts (fuzz_support.h) are QR codes shown one after another: each
// goes into the collector, which is asked for the assembled code after
// every part; every part and every code assembled is then parsed into its
// fields and lines as the setup thread does, and descrambled.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "src/common/src/qrcode_text.h"

namespace {

void QrParseAll(const std::string& text) {
    std::string f[8];
    ParseQrcodeText(text.c_str(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
    ParseQrcodeText(text.c_str(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], nullptr, nullptr);
    std::string first;
    std::string second;
    std::string third;
    SplitQrcodeLines(text.c_str(), &first, &second, &third);
    std::string plain;
    if (QrcodeDescramble(text, &plain) == 0 && plain.size() + 1 != text.size()) {
        FuzzSupport::Fail("descrambled value of another length");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QrcodeCollector* collector = nullptr;
    if (QrcodeCollector::Create(&collector) != 1) FuzzSupport::Fail("no collector");
    for (const std::string& part : FuzzSupport::SplitParts(data, size, 8)) {
        QrcodeCollector::AddPart(collector, part.c_str());
        QrParseAll(part);
        std::string code;
        if (QrcodeCollector::GetCode(collector, &code) == 1) QrParseAll(code);
    }
    QrcodeCollector::Destroy(collector);
    return 0;
}
