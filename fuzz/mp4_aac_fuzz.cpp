// AAC configuration of the MP4 writer (mp4/Mp4Aac.h): the input is read as
// an ADTS frame (ParseAdtsHeader, BuildAacConfig with and without SBR) and
// as an AudioSpecificConfig. The configuration built is 2 or 5 bytes and
// strips 0, 7 or 9 bytes; a read configuration has a rate of the table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "mp4/Mp4Aac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> in(data, data + size);
    const uint8_t* begin = in.empty() ? nullptr : in.data();
    const int length = static_cast<int>(in.size());
    Mp4::AdtsHeader header;
    Mp4::ParseAdtsHeader(begin, length, &header);
    for (bool sbr : {false, true}) {
        Mp4::AacConfig config = Mp4::BuildAacConfig(begin, length, 16000, 1, sbr);
        if (config.decoderSpecificInfo.size() != (sbr ? 5u : 2u))
            FuzzSupport::Fail("configuration of the wrong size");
        if (config.headerLength != 0 && config.headerLength != 7 && config.headerLength != 9)
            FuzzSupport::Fail("header length out of range");
    }
    Mp4::AudioSpecificConfig asc;
    if (Mp4::ParseAudioSpecificConfig(begin, length, &asc) == 0 &&
        Mp4::SampleRateIndex(asc.samplingFrequency) != asc.samplingFrequencyIndex)
        FuzzSupport::Fail("rate outside the table");
    return 0;
}
