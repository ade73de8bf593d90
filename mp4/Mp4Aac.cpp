#include "mp4/Mp4Aac.h"

#include "mp4/Mp4Nal.h"

namespace Mp4 {

namespace {
const int kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                           24000, 22050, 16000, 12000, 11025, 8000};
}

int ParseAdtsHeader(const uint8_t* data, int length, AdtsHeader* h) {
    if (!data || length <= 0) return -7;
    if (!h) return -8;
    CBitReader r(data, length);
    AdtsHeader a;
    a.syncword = r.ReadBits(12);
    if (a.syncword != 0xFFF) return -1;
    a.id = r.ReadBits(1);
    a.layer = r.ReadBits(2);
    a.protectionAbsent = r.ReadBits(1);
    a.profile = r.ReadBits(2);
    a.samplingFrequencyIndex = r.ReadBits(4);
    a.privateBit = r.ReadBits(1);
    a.channelConfiguration = r.ReadBits(3);
    a.originalCopy = r.ReadBits(1);
    a.home = r.ReadBits(1);
    a.copyrightIdBit = r.ReadBits(1);
    a.copyrightIdStart = r.ReadBits(1);
    a.aacFrameLength = r.ReadBits(13);
    a.adtsBufferFullness = r.ReadBits(11);
    a.numberOfRawDataBlocksInFrame = r.ReadBits(2);
    if (r.Overrun()) return -1;
    *h = a;
    return 0;
}

int SampleRateIndex(int rate) {
    for (int i = 0; i < 12; ++i) {
        if (kAacRates[i] == rate) return i;
    }
    return 0;
}

int SampleRateFromIndex(int index) { return index >= 0 && index < 12 ? kAacRates[index] : 0; }

AacConfig BuildAacConfig(const uint8_t* first, int length, int trackRate, int trackChannels,
                         bool sbr) {
    AacConfig out;
    unsigned objectType = 2, freqIndex = 0, channels = 0;
    AdtsHeader h;
    if (ParseAdtsHeader(first, length, &h) == 0) {
        objectType = h.profile + 1;
        freqIndex = h.samplingFrequencyIndex;
        channels = h.channelConfiguration;
        out.headerLength = h.protectionAbsent ? 7 : 9;
    } else {
        freqIndex = static_cast<unsigned>(SampleRateIndex(trackRate));
        channels = static_cast<unsigned>(trackChannels) & 15;
    }
    unsigned v = (objectType << 11) | ((freqIndex & 15) << 7) | ((channels & 15) << 3);
    out.decoderSpecificInfo = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    if (sbr) out.decoderSpecificInfo.insert(out.decoderSpecificInfo.end(), {0x56, 0xE5, 0x00});
    return out;
}

namespace {

bool AacSupportedObject(int t) {
    return t == 1 || t == 2 || t == 4 || t == 5 || t == 17 || t == 19 || t == 23;
}

int AacReadPce(CBitReader& r, AudioSpecificConfig* c) {
    r.ReadBits(4);  // element instance tag
    r.ReadBits(2);  // object type
    r.ReadBits(4);  // sampling frequency index
    c->pceFront = static_cast<int>(r.ReadBits(4));
    c->pceSide = static_cast<int>(r.ReadBits(4));
    c->pceBack = static_cast<int>(r.ReadBits(4));
    c->pceLfe = static_cast<int>(r.ReadBits(2));
    c->pceAssoc = static_cast<int>(r.ReadBits(3));
    c->pceCc = static_cast<int>(r.ReadBits(4));
    if (r.ReadBit()) r.ReadBits(4);  // mono mixdown
    if (r.ReadBit()) r.ReadBits(4);  // stereo mixdown
    if (r.ReadBit()) r.ReadBits(3);  // matrix mixdown
    r.SkipBits(5 * (c->pceFront + c->pceSide + c->pceBack));
    r.SkipBits(4 * (c->pceLfe + c->pceAssoc));
    r.SkipBits(5 * c->pceCc);
    r.ByteAlign();
    int commentBytes = static_cast<int>(r.ReadBits(8));
    for (int i = 0; i < commentBytes && !r.Overrun(); ++i)
        c->pceComment.push_back(static_cast<uint8_t>(r.ReadBits(8)));
    return r.Overrun() ? -3 : 0;
}

}  // namespace

int ParseAudioSpecificConfig(const uint8_t* data, int length, AudioSpecificConfig* config) {
    if (!data || length <= 0 || !config) return -1;
    CBitReader r(data, length);
    AudioSpecificConfig c;
    c.audioObjectType = static_cast<int>(r.ReadBits(5));
    c.samplingFrequencyIndex = static_cast<int>(r.ReadBits(4));
    bool supported = AacSupportedObject(c.audioObjectType);
    if (c.samplingFrequencyIndex > 11) return supported ? -2 : -1;
    c.samplingFrequency = SampleRateFromIndex(c.samplingFrequencyIndex);
    c.channelConfiguration = static_cast<int>(r.ReadBits(4));
    if (!supported || r.Overrun()) return -1;
    if (c.channelConfiguration > 7) return -3;
    if (c.audioObjectType == 5) {
        c.sbrPresentFlag = 1;
        c.extensionAudioObjectType = 5;
        c.extensionSamplingFrequencyIndex = static_cast<int>(r.ReadBits(4));
        if (c.extensionSamplingFrequencyIndex == 15)
            c.extensionSamplingFrequency = static_cast<int>(r.ReadBits(24));
        else
            c.extensionSamplingFrequency = SampleRateFromIndex(c.extensionSamplingFrequencyIndex);
        c.audioObjectType = static_cast<int>(r.ReadBits(5));
        if (!AacSupportedObject(c.audioObjectType) || c.audioObjectType == 5) return -1;
    }
    c.frameLengthFlag = static_cast<int>(r.ReadBit());
    c.dependsOnCoreCoder = static_cast<int>(r.ReadBit());
    if (c.dependsOnCoreCoder) c.coreCoderDelay = static_cast<int>(r.ReadBits(14));
    c.extensionFlag = static_cast<int>(r.ReadBit());
    if (c.channelConfiguration == 0 && AacReadPce(r, &c) != 0) return -3;
    if (c.audioObjectType >= 17 && c.extensionFlag) {
        for (int& f : c.errorResilienceFlags) f = static_cast<int>(r.ReadBit());
        r.ReadBit();  // extensionFlag3
    }
    if (r.Overrun()) return -1;
    if (r.BitsLeft() >= 16 && c.extensionAudioObjectType != 5 && r.PeekBits(11) == 0x2B7) {
        r.ReadBits(11);
        if (r.ReadBits(5) == 5) {
            c.extensionAudioObjectType = 5;
            c.sbrPresentFlag = static_cast<int>(r.ReadBit());
            if (c.sbrPresentFlag) {
                c.extensionSamplingFrequencyIndex = static_cast<int>(r.ReadBits(4));
                c.extensionSamplingFrequency =
                    c.extensionSamplingFrequencyIndex == 15
                        ? static_cast<int>(r.ReadBits(24))
                        : SampleRateFromIndex(c.extensionSamplingFrequencyIndex);
            }
        }
    }
    *config = c;
    return 0;
}

}  // namespace Mp4
