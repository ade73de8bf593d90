// Smart-link frames as a capture hands them to the decoders: the multicast
// channel's dispatch (start markers, control frames, data blocks, with the
// block and route decoders behind it) and the length-channel decoders, one
// per sender, queried as the analysis thread does. The input is a sequence
// of records, each led by an operation byte (low two bits):
//   0  multicast frame: sender, command, two data bytes, BSSID
//   1  length-channel frame: sender, length (16 bits, big-endian), BSSID
//   2  analysis pass over the length-channel senders
//   3  start marker from a sender
// Senders are 02:00:00:00:00:xx, BSSIDs 10:00:00:00:00:xx.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/slink/AirData.h"
#include "private/mainprocess/slink/MulticastChannel.h"

namespace {

void SlinkFuzzInfo(void* /*context*/, const char* text, int length) {
    if (text == nullptr || length < 0 || length > 79) FuzzSupport::Fail("block text out of range");
    if (text[length] != '\0') FuzzSupport::Fail("block text not terminated");
}

int SlinkFuzzRoute(void* /*context*/, const char* bssid, int bssidLength, const char* data,
                   int length) {
    if (bssid == nullptr || (bssidLength != 0 && bssidLength != 17)) FuzzSupport::Fail("BSSID text");
    if (data == nullptr || length < 0 || length > 126) FuzzSupport::Fail("route text out of range");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sdk_log_set_level(9);
    SmartLink::CMulticastChannel multicast(nullptr, nullptr, SlinkFuzzInfo, SlinkFuzzRoute);
    SmartLink::CSenderMap<SmartLink::AirData> lengths;
    size_t at = 0;
    auto take = [&](size_t n) { return at + n <= size; };
    while (at < size) {
        uint8_t op = data[at++] & 3;
        uint8_t src[6] = {0x02, 0, 0, 0, 0, 0};
        uint8_t bssid[6] = {0x10, 0, 0, 0, 0, 0};
        if (op == 0 && take(5)) {
            src[5] = data[at];
            uint8_t dst[6] = {0x01, 0x00, 0x5E, data[at + 1], data[at + 2], data[at + 3]};
            bssid[5] = data[at + 4];
            at += 5;
            multicast.OnFrame(SmartLink::SenderKey(src), dst, bssid);
        } else if (op == 1 && take(4)) {
            src[5] = data[at];
            int length = data[at + 1] << 8 | data[at + 2];
            bssid[5] = data[at + 3];
            at += 4;
            std::string key = SmartLink::SenderKey(src);
            SmartLink::AirData* air = lengths.Find(key);
            if (air == nullptr) air = lengths.Insert(key, std::unique_ptr<SmartLink::AirData>(new SmartLink::AirData));
            air->AddLength(length, bssid);
        } else if (op == 2) {
            lengths.ForEach([](const std::string&, SmartLink::AirData& air) {
                int state = air.QueryState();
                if (state < -1 || state > 3) FuzzSupport::Fail("state out of range");
                if (air.LastCombinations() > SmartLink::AirData::kMaxCombinations) {
                    FuzzSupport::Fail("analysis past its bound");
                }
                if (state == 2 && air.Text().size() > 31) FuzzSupport::Fail("air text too long");
            });
        } else if (op == 3 && take(1)) {
            src[5] = data[at++];
            uint8_t marker[6] = {0x01, 0x00, 0x5E, 0x7F, 0x89, 0x5D};
            multicast.OnFrame(SmartLink::SenderKey(src), marker, bssid);
        } else {
            break;
        }
        if (multicast.Senders() > 64 || lengths.Size() > 64) FuzzSupport::Fail("sender map past its room");
    }
    return 0;
}
