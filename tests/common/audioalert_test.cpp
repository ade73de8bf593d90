#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "src/common/src/audioalert/AmAudioAlert.h"
#include "src/common/src/audioalert/SoundDetect.h"
#include "src/common/src/audioalert/adaptor.h"
#include "tests/bases/common/util_oracle.h"

namespace {

struct CoreDeleter {
    void operator()(AmAudioAlert* core) const { AmAudioAlert::Destroy(core); }
};
using Core = std::unique_ptr<AmAudioAlert, CoreDeleter>;

Core Rising(int format, int threshold) {
    Core core(AmAudioAlert::Create(format, threshold));
    if (core) core->SetRising(1);
    return core;
}

std::vector<int16_t> Samples(size_t count, int16_t value) {
    return std::vector<int16_t>(count, value);
}

int Detect(AmAudioAlert* core, const std::vector<int16_t>& s) {
    return core->Detect(s.data(), static_cast<int>(s.size() * 2));
}

// A buffer of windows of 30 samples, each with one container value.
std::string Windows(const std::vector<std::string>& containers) {
    std::string out;
    for (const auto& c : containers) {
        for (int i = 0; i < AmAudioAlert::kWindow; ++i) out += c;
    }
    return out;
}

int DetectBytes(AmAudioAlert* core, const std::string& bytes) {
    return core->Detect(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(AudioAlertFormats, TableEqualsAlsa) {
    for (int f = 0; f < AudioAlert::kFormatCount; ++f) {
        auto format = static_cast<snd_pcm_format_t>(f);
        int width = snd_pcm_format_physical_width(format);
        ASSERT_EQ(width, AudioAlert::FormatPhysicalWidth(f)) << "format " << f;
        int be = snd_pcm_format_big_endian(format);
        EXPECT_EQ(be < 0 ? -1 : be, AudioAlert::FormatBigEndian(f)) << "format " << f;
        if (width < 8) continue;
        // ALSA gives silence as memory bytes; read the first container in
        // the format's byte order.
        uint64_t pattern = snd_pcm_format_silence_64(format);
        uint8_t bytes[8];
        std::memcpy(bytes, &pattern, 8);
        int n = width / 8;
        uint64_t value = 0;
        for (int i = 0; i < n && i < 4; ++i) {
            int at = be == 1 ? i : (n - 1 - i);
            value = value << 8 | bytes[at];
        }
        if (width == 64) value = pattern;
        EXPECT_EQ(value, AudioAlert::FormatSilence(f)) << "format " << f;
    }
    EXPECT_EQ(AudioAlert::kNoWidth, AudioAlert::FormatPhysicalWidth(44));
    EXPECT_EQ(AudioAlert::kNoWidth, AudioAlert::FormatPhysicalWidth(-1));
}

TEST(AudioAlertCore, CreateRefusesFormatsWithoutWidth) {
    for (int f : {23, 24, 29, 30, 31, 44, 100, -1}) {
        EXPECT_EQ(nullptr, AmAudioAlert::Create(f, 50)) << f;
    }
    Core core(AmAudioAlert::Create(2, 77));
    ASSERT_TRUE(core);
    EXPECT_EQ(77, core->GetThreshold());
    EXPECT_EQ(2, core->GetFormat());
    EXPECT_EQ(0, core->GetRising());
    // Widths the detector cannot measure (4 and 64 bits) never hit.
    for (int f : {16, 22}) {
        Core odd(AmAudioAlert::Create(f, 1));
        ASSERT_TRUE(odd) << f;
        odd->SetRising(1);
        std::string loud(4096, '\x7f');
        EXPECT_EQ(0, DetectBytes(odd.get(), std::string(4096, '\0') + loud)) << f;
    }
}

TEST(AudioAlertCore, SensitivitySetsTheThreshold) {
    Core core = Rising(2, 90);
    EXPECT_EQ(1, core->SetSensitivity(40));
    EXPECT_EQ(60, core->GetThreshold());
    for (int s : {0, 100, -1, 1000}) {
        EXPECT_EQ(0, core->SetSensitivity(s)) << s;
        EXPECT_EQ(60, core->GetThreshold()) << s;
    }
    EXPECT_EQ(1, core->SetSensitivity(1));
    EXPECT_EQ(99, core->GetThreshold());
    EXPECT_EQ(1, core->SetSensitivity(99));
    EXPECT_EQ(1, core->GetThreshold());
}

TEST(AudioAlertCore, OnsetAcrossBuffersAndOneHitPerSound) {
    Core core = Rising(2, 90);
    EXPECT_EQ(0, Detect(core.get(), Samples(640, 0)));
    std::vector<int16_t> second = Samples(640, 0);
    for (int i = 0; i < 90; ++i) second[i] = static_cast<int16_t>(i % 2 ? 32767 : -32767);
    EXPECT_EQ(1, Detect(core.get(), second)) << "windows 1 to 3 loud after a quiet one";

    // A constant loud signal: one hit at its start, none while it lasts.
    Core steady = Rising(2, 90);
    EXPECT_EQ(0, Detect(steady.get(), Samples(640, 0)));
    EXPECT_EQ(1, Detect(steady.get(), Samples(640, 32767)));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, Detect(steady.get(), Samples(640, 32767))) << i;
    // Quiet again, then loud again: a new sound.
    EXPECT_EQ(0, Detect(steady.get(), Samples(640, 0)));
    EXPECT_EQ(1, Detect(steady.get(), Samples(640, -32767)));
}

TEST(AudioAlertCore, OnlyCompleteWindowsOfEachCallAreMeasured) {
    // 640 samples: 21 windows, the last 10 samples not measured. Windows
    // 18 to 20 loud after quiet ones: the 21st window counts.
    Core core = Rising(2, 90);
    std::vector<int16_t> buf = Samples(640, 0);
    for (int i = 540; i < 630; ++i) buf[i] = 32767;
    EXPECT_EQ(1, Detect(core.get(), buf));

    // Two loud windows and 20 loud samples left over, then 10 loud samples
    // in the next call: the window sum starts again with every call.
    Core fresh = Rising(2, 90);
    EXPECT_EQ(0, Detect(fresh.get(), Samples(120, 0)));
    EXPECT_EQ(0, Detect(fresh.get(), Samples(80, 32767)));
    std::vector<int16_t> next = Samples(60, 0);
    for (int i = 0; i < 10; ++i) next[i] = 32767;
    EXPECT_EQ(0, Detect(fresh.get(), next));

    // Fewer than 30 samples, or half a sample, measure nothing.
    Core tiny = Rising(2, 90);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, Detect(tiny.get(), Samples(29, 32767)));
    std::string odd(61, '\x7f');
    EXPECT_EQ(0, DetectBytes(tiny.get(), odd));
    EXPECT_EQ(0, tiny->Detect(nullptr, 100));
    EXPECT_EQ(0, tiny->Detect(odd.data(), -4));
}

TEST(AudioAlertCore, FallingModeReportsTheEnd) {
    Core core(AmAudioAlert::Create(2, 50));
    core->SetRising(0);
    EXPECT_EQ(0, Detect(core.get(), Samples(120, 32767)));
    EXPECT_EQ(0, Detect(core.get(), Samples(60, 0)));
    EXPECT_EQ(1, Detect(core.get(), Samples(30, 0)));
    EXPECT_EQ(0, Detect(core.get(), Samples(300, 0)));
}

TEST(AudioAlertCore, WidthsByteOrdersAndSilenceValues) {
    struct Case {
        const char* name;
        int format;
        std::string quiet, loud;
        int hit;
    } cases[] = {
        // Full-scale 32-bit samples: a 32-bit window sum would overflow.
        {"s32le full", 10, std::string(4, '\0'), "\xff\xff\xff\x7f", 1},
        {"s32le most negative", 10, std::string(4, '\0'), std::string("\x00\x00\x00\x80", 4), 1},
        {"s32be full", 11, std::string(4, '\0'), "\x7f\xff\xff\xff", 1},
        {"s24 in 3 bytes", 32, std::string(3, '\0'), "\xff\xff\x7f", 1},
        {"s24 in 3 bytes negative", 32, std::string(3, '\0'), std::string("\x01\x00\x80", 3), 1},
        {"u24 in 3 bytes be", 35, std::string("\x80\x00\x00", 3), std::string("\xff\xff\xff", 3),
         1},
        // 0x7f00 read little-endian would be loud; big-endian it is 127.
        {"s16be small", 3, std::string(2, '\0'), std::string("\x00\x7f", 2), 0},
        {"s16le same bytes", 2, std::string(2, '\0'), std::string("\x00\x7f", 2), 1},
        {"u16le full", 4, std::string("\x00\x80", 2), std::string("\xff\xff", 2), 1},
        {"u16le low", 4, std::string("\x00\x80", 2), std::string("\x00\x00", 2), 1},
        {"u16le near silence", 4, std::string("\x00\x80", 2), std::string("\xff\x7f", 2), 0},
        {"u8 full", 1, "\x80", std::string("\x00", 1), 1},
        {"u8 near silence", 1, "\x80", "\x7f", 0},
        {"s8 full", 0, std::string("\x00", 1), "\x81", 1},
    };
    for (const auto& c : cases) {
        Core core = Rising(c.format, 90);
        ASSERT_TRUE(core) << c.name;
        std::string bytes = Windows({c.quiet, c.loud, c.loud, c.loud});
        EXPECT_EQ(c.hit, DetectBytes(core.get(), bytes)) << c.name;
    }
}

TEST(AudioAlertCore, MembersWithoutCallers) {
    Core core = Rising(2, 90);
    EXPECT_EQ(0, core->SetFormatByIndex(0));
    EXPECT_EQ(1, core->GetFormat());
    EXPECT_EQ(0, core->SetFormatByIndex(12));
    EXPECT_EQ(7, core->GetFormat());
    EXPECT_EQ(-1, core->SetFormatByIndex(13));
    EXPECT_EQ(-1, core->SetFormatByIndex(-1));
    EXPECT_EQ(0, core->Reinit(2, 90));
    EXPECT_EQ(-1, core->Reinit(23, 90)) << "no width";
    EXPECT_EQ(-1, core->Reinit(50, 90));
    EXPECT_EQ(0, core->Reinit(2, 50));
    EXPECT_EQ(50, core->GetThreshold());

    // The ring, pushed by hand: quiet, then three loud levels.
    core->PushLevel(10);
    core->PushLevel(60);
    core->PushLevel(60);
    EXPECT_EQ(0, core->IsHit());
    core->PushLevel(60);
    EXPECT_EQ(1, core->IsHit());
    core->PushLevel(60);
    EXPECT_EQ(0, core->IsHit());

    // Long-term level: each slot holds the sum of 48000 samples.
    EXPECT_EQ(0, core->Reinit(2, 50));
    EXPECT_EQ(0, core->LongTermLoud(0));
    std::vector<int16_t> loud = Samples(AmAudioAlert::kLongTermSamples, 30000);
    Detect(core.get(), loud);
    EXPECT_EQ(1, core->LongTermLoud(0));
    EXPECT_EQ(0, core->LongTermLoud(1));
    Detect(core.get(), Samples(AmAudioAlert::kLongTermSamples, 100));
    EXPECT_EQ(0, core->LongTermLoud(1));
    EXPECT_EQ(0, core->LongTermLoud(4));
    EXPECT_EQ(0, core->Reinit(2, 50));
    EXPECT_EQ(0, core->LongTermLoud(0)) << "cleared";
}

TEST(SoundDetectTest, WrapperStartsAtNinetyAndTakesSensitivity) {
    Utils::CSoundDetect detect;
    std::vector<int16_t> quiet = Samples(640, 0), mid = Samples(640, 26000);  // level 79
    EXPECT_EQ(0, detect.Detect(quiet.data(), 1280));
    EXPECT_EQ(0, detect.Detect(mid.data(), 1280)) << "below the first threshold of 90";
    EXPECT_EQ(0, detect.Detect(quiet.data(), 1280));
    EXPECT_EQ(1, detect.SetSensitivity(40));
    EXPECT_EQ(0, detect.SetSensitivity(0));
    EXPECT_EQ(0, detect.SetSensitivity(100));
    EXPECT_EQ(1, detect.Detect(mid.data(), 1280)) << "threshold 60 now";
}

// Silence then a square tone from sox, fed in 1280-byte blocks as the audio
// detection service does: one hit right at the onset, none while it lasts.
TEST(SoundDetectTest, SoxTonesWithOnsets) {
    struct Case {
        double volume;
        double onset;  // seconds
        int hits;
    } cases[] = {
        {0.9, 0.3, 1},
        {0.9, 0.5, 1},
        {0.75, 0.4125, 1},
        {0.5, 0.3, 0},  // level 50, below the threshold of 60
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + "@" + std::to_string(c.onset));
        std::string path = UtilOracle::ScratchDir() + "/tone.raw";
        auto made = UtilOracle::Shell("sox -D -n -r 8000 -c 1 -b 16 -e signed-integer -t raw " +
                                      UtilOracle::Quote(path) + " synth 1.2 square 400 vol " +
                                      std::to_string(c.volume) + " pad " + std::to_string(c.onset));
        ASSERT_EQ(0, made.status) << made.out;
        std::ifstream in(path, std::ios::binary);
        std::string pcm((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(pcm.size(), 20000u);

        Utils::CSoundDetect detect;
        detect.SetSensitivity(40);
        std::vector<size_t> hitBlocks;
        for (size_t at = 0; at + 1280 <= pcm.size(); at += 1280) {
            if (detect.Detect(pcm.data() + at, 1280)) hitBlocks.push_back(at / 1280);
        }
        ASSERT_EQ(static_cast<size_t>(c.hits), hitBlocks.size());
        if (c.hits) {
            size_t onsetSample = static_cast<size_t>(c.onset * 8000);
            size_t hitStart = hitBlocks[0] * 640, hitEnd = hitStart + 640;
            EXPECT_LE(hitStart, onsetSample + 120) << "hit block " << hitBlocks[0];
            EXPECT_GT(hitEnd, onsetSample) << "hit block " << hitBlocks[0];
        }
    }
}

}  // namespace
