// AAC configuration for the MP4 writer: the ADTS header reader, the
// sample-rate index table, the 2- or 5-byte AudioSpecificConfig the "esds"
// box carries, and a reader of AudioSpecificConfig. ADTS headers and
// configurations are outside input: cut or malformed data gives an error.
#pragma once

#include <cstdint>
#include <vector>

namespace Mp4 {

struct AdtsHeader {
    unsigned syncword = 0, id = 0, layer = 0, protectionAbsent = 0, profile = 0;
    unsigned samplingFrequencyIndex = 0, privateBit = 0, channelConfiguration = 0;
    unsigned originalCopy = 0, home = 0, copyrightIdBit = 0, copyrightIdStart = 0;
    unsigned aacFrameLength = 0, adtsBufferFullness = 0, numberOfRawDataBlocksInFrame = 0;
};

// 0; -1 when the first 12 bits are not 0xFFF or the header is cut; -7 for
// no data; -8 for no output record.
int ParseAdtsHeader(const uint8_t* data, int length, AdtsHeader* header);

// 0 to 11 by the MPEG-4 table; a rate not in it gives 0.
int SampleRateIndex(int rate);
// The rate of an index, 0 above 11.
int SampleRateFromIndex(int index);

struct AacConfig {
    std::vector<uint8_t> decoderSpecificInfo;
    int headerLength = 0;  // stripped from every sample of the track
};
// From the first sample: its ADTS header when it has one, else AAC-LC with
// the track's rate and channels. sbr adds the 0x2B7 sync extension.
AacConfig BuildAacConfig(const uint8_t* firstSample, int length, int trackRate,
                         int trackChannels, bool sbr);

struct AudioSpecificConfig {
    int audioObjectType = 0, samplingFrequencyIndex = 0, samplingFrequency = 0;
    int channelConfiguration = 0, sbrPresentFlag = 0, extensionAudioObjectType = 0;
    int extensionSamplingFrequencyIndex = 0, extensionSamplingFrequency = 0;
    int frameLengthFlag = 0, dependsOnCoreCoder = 0, coreCoderDelay = 0, extensionFlag = 0;
    int errorResilienceFlags[3] = {};
    // program_config_element (channel configuration 0)
    int pceFront = 0, pceSide = 0, pceBack = 0, pceLfe = 0, pceAssoc = 0, pceCc = 0;
    std::vector<uint8_t> pceComment;
};
// 0; -1 object type not supported (or cut data); -2 frequency index above
// 11; -3 channel configuration above 7 or a bad program_config_element.
int ParseAudioSpecificConfig(const uint8_t* data, int length, AudioSpecificConfig* config);

}  // namespace Mp4
