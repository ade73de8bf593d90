// Sample entries and codec configuration boxes: the one entry a track's
// "stsd" holds, chosen by its codec, and the "avcC", "hvcC", "esds",
// "damr" and "d263" boxes inside it. Configuration boxes own copies of the
// parameter sets they carry.
#pragma once

#include <cstdint>
#include <vector>

#include "mp4/Mp4Box.h"

namespace Mp4 {

// Entry types of the two ADPCM sound descriptions.
constexpr uint32_t kEntryImaAdpcm = 0x6D730011;  // "ms" 0x00 0x11
constexpr uint32_t kEntryMsAdpcm = 0x6D730002;   // "ms" 0x00 0x02

class CAVCConfigurationBox : public CBox {
public:
    explicit CAVCConfigurationBox(uint32_t type = FourCc("avcC")) : CBox(type) {}
    int Write(uint64_t* size, int fd) override;  // -6 without an SPS and a PPS
    std::vector<std::vector<uint8_t>> m_sps;      // at most 32
    std::vector<std::vector<uint8_t>> m_pps;      // at most 256
    int m_lengthSize = 4;
};

class CHEVCConfigurationBox : public CBox {
public:
    CHEVCConfigurationBox() : CBox(FourCc("hvcC")) {}
    int Write(uint64_t* size, int fd) override;  // -6 without an SPS
    bool Holds(int nalType) const;
    // Parameter sets in the order they first arrived.
    std::vector<std::vector<uint8_t>> m_units;
};

class CESDBox : public CBox {
public:
    explicit CESDBox(uint32_t entryType, int profileMode)
        : CBox(FourCc("esds"), profileMode), m_entryType(entryType) {}
    int Write(uint64_t* size, int fd) override;
    std::vector<uint8_t> m_decoderSpecificInfo;
    uint32_t m_averageBitRate = 0;

private:
    uint32_t m_entryType;
};

class CAMRSpecificBox : public CBox {
public:
    CAMRSpecificBox() : CBox(FourCc("damr")) {}
    int Write(uint64_t* size, int fd) override;
    uint32_t m_vendor = 0;
    uint16_t m_modeSet = 0;
    uint8_t m_framesPerSample = 1;
};

class CH263SpecificBox : public CBox {
public:
    CH263SpecificBox() : CBox(FourCc("d263")) {}
    int Write(uint64_t* size, int fd) override;
    uint32_t m_vendor = 0;
    uint8_t m_level = 70, m_profile = 0;
};

// "stsd" with its one entry.
class CSampleDescriptionBox : public CContainerBox {
public:
    explicit CSampleDescriptionBox(int profileMode)
        : CContainerBox(FourCc("stsd"), profileMode) {}
    // Records the entry type and creates its configuration box.
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;
    int Write(uint64_t* size, int fd) override;
    bool IsPlainContainer() const override { return false; }

    uint32_t EntryType() const { return m_entry; }
    bool IsVisual() const;
    CAVCConfigurationBox* Avc() const { return m_avc; }
    CHEVCConfigurationBox* Hevc() const { return m_hevc; }
    CESDBox* Esd() const { return m_esd; }
    CAMRSpecificBox* Amr() const { return m_amr; }
    // H.264 with MVC: an "mvcC" behind the "avcC" (null otherwise).
    CAVCConfigurationBox* Mvc() const { return m_mvc; }
    void AddMvc();
    bool IsAdpcm() const { return m_entry == kEntryImaAdpcm || m_entry == kEntryMsAdpcm; }

    uint16_t m_width = 0, m_height = 0, m_frameCount = 1;
    uint16_t m_channels = 0, m_sampleSize = 0;
    uint32_t m_sampleRate = 0;  // 16.16
    // ADPCM: the little-endian format description (WAVEFORMATEX, then the
    // samples per block, and for Microsoft ADPCM the coefficients), the
    // block alignment and the samples per block.
    std::vector<uint8_t> m_adpcmFormat;
    uint16_t m_blockAlign = 0;
    uint16_t m_samplesPerBlock = 0;

private:
    uint32_t m_entry = 0;
    CAVCConfigurationBox* m_avc = nullptr;
    CHEVCConfigurationBox* m_hevc = nullptr;
    CESDBox* m_esd = nullptr;
    CAMRSpecificBox* m_amr = nullptr;
    CH263SpecificBox* m_h263 = nullptr;
    CAVCConfigurationBox* m_mvc = nullptr;
};

// The entry failure code of a codec, returned by Close.
int SampleEntryFailureCode(uint32_t entryType);

}  // namespace Mp4
