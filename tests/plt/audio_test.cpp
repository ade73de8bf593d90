// The audio units of the platform layer on the simulated chip: bring-up
// from the settings, volume conversions, the speexdsp suppressor's blocks,
// captured frames, playback with its buffer-full retry, drain and clear,
// and the crying-sound detector.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "plt/psdk_audio.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "sim/mi/mi_ai.h"
#include "sim/mi/mi_ao.h"
#include "sim/mi/sim_control.h"
#include "src/cg/board/clock.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

using PltTest::LogMark;
using PltTest::LogSince;
using PltTest::Logged;
using PltTest::Pumped;

constexpr MI_S32 kBufferFull = static_cast<MI_S32>(0xA005200D);
constexpr MI_S32 kNotPermitted = static_cast<MI_S32>(0xA0052009);

class AudioUnits : public ::testing::Test {
protected:
    void SetUp() override {
        LogMark();  // opens the log
        SimMi::ClearFailures();
        TestSupport::ReplaceBoardFile("/sim/ctl/audio", "source = tone 1000 30\n");
        psdk_params_reset();
        ASSERT_EQ(0, psdk_sys_start());
        ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "QN-C21"));
    }
    void TearDown() override {
        SimMi::ClearFailures();
        psdk_audio_stop();
        psdk_sys_stop();
        psdk_params_reset();
    }
    // The media system afresh between the rows of a table.
    static void Restart() {
        SimMi::ClearFailures();
        psdk_audio_stop();
        psdk_sys_stop();
        ASSERT_EQ(0, psdk_sys_start());
    }
    Board::Clock::ManualScope clock_;
};

TEST_F(AudioUnits, BringUpTakesTheSettings) {
    struct Case {
        const char* what;
        int rate, bits, aiChn;
        const char* mode;
        MI_U32 rateSet, samples, bitValue, soundMode;
    };
    const Case cases[] = {
        {"defaults", 8000, 16, 0, "mono", 8000, 640, 0, 0},
        {"44100: 8000 Hz, frames from 44100", 44100, 16, 0, "mono", 8000, 3520, 0, 0},
        {"16 kHz stereo on channel 1", 16000, 16, 1, "stereo", 16000, 1280, 0, 1},
        {"48 kHz 24-bit", 48000, 24, 0, "mono", 48000, 3840, 1, 0},
        {"32 bits are 16-bit", 32000, 32, 0, "mono", 32000, 2560, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        g_psdk_config->audio_sample_rate = c.rate;
        g_psdk_config->audio_bit_width = c.bits;
        g_psdk_config->audio_ai_channel = c.aiChn;
        g_psdk_config->audio_sound_mode = c.mode;
        size_t mark = LogMark();
        ASSERT_EQ(0, psdk_audio_start());
        for (bool input : {true, false}) {
            MI_AUDIO_Attr_t attr;
            std::memset(&attr, 0, sizeof attr);
            ASSERT_EQ(MI_SUCCESS, input ? MI_AI_GetPubAttr(0, &attr) : MI_AO_GetPubAttr(0, &attr));
            EXPECT_EQ(c.rateSet, static_cast<MI_U32>(attr.eSamplerate));
            EXPECT_EQ(c.samples, attr.u32PtNumPerFrm);
            EXPECT_EQ(c.bitValue, static_cast<MI_U32>(attr.eBitwidth));
            EXPECT_EQ(c.soundMode, static_cast<MI_U32>(attr.eSoundmode));
            EXPECT_EQ(16u, attr.u32FrmNum);
            EXPECT_EQ(input ? static_cast<MI_U32>(c.aiChn + 1) : 1u, attr.u32ChnCnt);
        }
        const std::string log = LogSince(mark);
        EXPECT_TRUE(Logged(log, "Audio In Device   sampleRate : " + std::to_string(c.rateSet)));
        EXPECT_TRUE(Logged(log, "Audio Out Device  ptNumPerFrm : " + std::to_string(c.samples)));
        // Start-up gains from the settings: 95 and 60.
        MI_S32 vqe = -1;
        MI_S32 gain = 0;
        ASSERT_EQ(MI_SUCCESS, MI_AI_GetVqeVolume(0, c.aiChn, &vqe));
        ASSERT_EQ(MI_SUCCESS, MI_AO_GetVolume(0, &gain));
        EXPECT_EQ(19, vqe);
        EXPECT_EQ(-7, gain);
        EXPECT_TRUE(Logged(log, "Audio In Device Vqe Volume : 90"));
        EXPECT_TRUE(Logged(log, "Audio Out Device Volume : 60"));
        psdk_audio_frame_data frame;
        std::memset(&frame, 0, sizeof frame);
        ASSERT_EQ(0, Pumped([&] { return psdk_audio_get_frame(&frame); }));
        EXPECT_EQ(c.samples * (c.bits == 24 ? 3 : 2), frame.length);
        EXPECT_EQ(0, psdk_audio_release_frame(&frame));
        EXPECT_EQ(0, psdk_audio_stop());
        EXPECT_NE(MI_SUCCESS, MI_AI_GetVqeVolume(0, c.aiChn, &vqe)) << "input unit down";
    }
}

TEST_F(AudioUnits, VolumesTruncateBothWays) {
    ASSERT_EQ(0, psdk_audio_start());
    struct Case {
        int user, vendor, readBack;
    };
    for (const Case& c : {Case{95, 19, 90}, Case{100, 21, 100}, Case{10, 2, 9}, Case{0, 0, 0}}) {
        SCOPED_TRACE("input " + std::to_string(c.user));
        ASSERT_EQ(0, psdk_audio_ai_set_volume(c.user));
        MI_S32 vqe = -1;
        ASSERT_EQ(MI_SUCCESS, MI_AI_GetVqeVolume(0, 0, &vqe));
        EXPECT_EQ(c.vendor, vqe);
        int back = -1;
        ASSERT_EQ(0, psdk_audio_ai_get_volume(&back));
        EXPECT_EQ(c.readBack, back);
    }
    for (const Case& c : {Case{60, -7, 60}, Case{100, 30, 100}, Case{1, -63, 1}, Case{0, -64, 0}}) {
        SCOPED_TRACE("output " + std::to_string(c.user));
        ASSERT_EQ(0, psdk_audio_ao_set_volume(c.user));
        MI_S32 gain = 0;
        ASSERT_EQ(MI_SUCCESS, MI_AO_GetVolume(0, &gain));
        EXPECT_EQ(c.vendor, gain);
        EXPECT_EQ(c.readBack, psdk_audio_ao_get_volume());
    }
    size_t mark = LogMark();
    EXPECT_EQ(-1, psdk_audio_ao_set_volume(200)) << "beyond the unit's range";
    EXPECT_TRUE(Logged(LogSince(mark), "MI_AO_SetVolume(0) error:"));
    EXPECT_EQ(-1, psdk_audio_ai_get_volume(nullptr));
}

TEST_F(AudioUnits, SuppressorOnlyWhenAllowedAndNegativeRunsWholeBlocks) {
    struct Case {
        const char* what;
        int support, denoise, duration;
        bool on;
        int blocks1280, blocks1000;
    };
    const Case cases[] = {
        {"default 0 dB: off", 1, 0, 20, false, 0, 0},
        {"positive: off", 1, 5, 20, false, 0, 0},
        {"not allowed by the board", 0, -30, 20, false, 0, 0},
        {"on, 20 ms blocks of 160 samples", 1, -30, 20, true, 4, 3},
        {"on, no duration: 20 ms", 1, -30, 0, true, 4, 3},
        {"on, 40 ms blocks", 1, -30, 40, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        g_psdk_device_caps->support_speex = c.support;
        g_psdk_config->audio_speex_denoise = c.denoise;
        g_psdk_config->audio_speex_frame_duration = c.duration;
        size_t mark = LogMark();
        ASSERT_EQ(0, psdk_audio_start());
        EXPECT_EQ(c.on, psdk_audio_denoise_on());
        EXPECT_EQ(c.on, Logged(LogSince(mark), "psdk_audio_speex_init]Info: begin."));
        // Noise in, the suppressor runs over whole blocks in place; the
        // tail after the last whole block stays as it was.
        for (int bytes : {1280, 1000}) {
            std::vector<uint8_t> pcm(static_cast<size_t>(bytes));
            uint32_t x = 12345;
            for (uint8_t& b : pcm) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
            const std::vector<uint8_t> before = pcm;
            const int blocks = psdk_audio_denoise(pcm.data(), static_cast<uint32_t>(bytes));
            EXPECT_EQ(bytes == 1280 ? c.blocks1280 : c.blocks1000, blocks) << bytes;
            const size_t done = static_cast<size_t>(blocks) * (c.duration > 0 ? c.duration : 20) * 8 * 2;
            EXPECT_TRUE(std::equal(before.begin() + done, before.end(), pcm.begin() + done)) << "tail";
            if (blocks) {
                EXPECT_NE(before, pcm) << "suppressed";
            }
        }
        mark = LogMark();
        EXPECT_EQ(0, psdk_audio_stop());
        EXPECT_FALSE(psdk_audio_denoise_on());
        EXPECT_EQ(c.on, Logged(LogSince(mark), "psdk_audio_speex_uninit]Info: end."));
    }
}

TEST_F(AudioUnits, FramesComeInOrderWithTheirCaptureTimes) {
    for (bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "full duplex" : "half duplex");
        Restart();
        g_psdk_device_caps->full_duplex_speech = duplex ? 1 : 0;
        for (int start = 0; start < 2; ++start) {
            ASSERT_EQ(0, psdk_audio_start());
            uint64_t lastPts = 0;
            for (uint32_t i = 0; i < 3; ++i) {
                psdk_audio_frame_data frame;
                std::memset(&frame, 0, sizeof frame);
                ASSERT_EQ(0, Pumped([&] { return psdk_audio_get_frame(&frame); }));
                EXPECT_EQ(i, frame.seq) << "from 0 after each start";
                EXPECT_EQ(1280u, frame.length);
                EXPECT_EQ(frame.frame.apVirAddr[0], frame.data);
                if (i) {
                    EXPECT_EQ(80000u, frame.pts - lastPts);
                }
                lastPts = frame.pts;
                EXPECT_EQ(duplex, frame.aec.bValid != 0) << "echo reference";
                bool sound = false;
                for (uint32_t b = 0; b < frame.length; ++b) sound = sound || frame.data[b] != 0;
                EXPECT_TRUE(sound);
                EXPECT_EQ(0, psdk_audio_release_frame(&frame));
                size_t mark = LogMark();
                EXPECT_EQ(-1, psdk_audio_release_frame(&frame)) << "given back twice";
                EXPECT_TRUE(Logged(LogSince(mark), "MI_AI_ReleaseFrame(0, 0) error: 0x"));
            }
            ASSERT_EQ(0, psdk_audio_stop());
        }
    }
    size_t mark = LogMark();
    psdk_audio_frame_data frame;
    EXPECT_EQ(-1, psdk_audio_get_frame(&frame)) << "input down";
    EXPECT_TRUE(Logged(LogSince(mark), "MI_AI_GetFrame(0, 0) error: 0x"));
}

TEST_F(AudioUnits, StartStopsAtTheFirstFailingStep) {
    struct Case {
        const char* call;
        const char* message;
        bool outputUp;
    };
    const Case cases[] = {
        {"MI_AI_SetPubAttr", "MI_AI_SetPubAttr(0) error: 0xa0042020", false},
        {"MI_AI_EnableChn", "MI_AI_EnableChn(0) error: 0xa0042020", false},
        {"MI_AO_Enable", "MI_AO_Enable(0) error: 0xa0052020", false},
        {"MI_AO_SetVolume", "MI_AO_SetVolume(0, -7) error: 0xa0052020", true},
        {"MI_AI_EnableVqe", "MI_AI_SetVqeAttr(0) error: 0xa0042020", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Restart();
        const MI_S32 code = static_cast<MI_S32>(std::string(c.call).rfind("MI_AO", 0) == 0 ? 0xA0052020 : 0xA0042020);
        SimMi::FailCall(c.call, code);
        size_t mark = LogMark();
        EXPECT_EQ(-1, psdk_audio_start());
        EXPECT_TRUE(Logged(LogSince(mark), c.message)) << LogSince(mark);
        MI_AO_ChnState_t state;
        EXPECT_EQ(c.outputUp, MI_AO_QueryChnStat(0, 0, &state) == MI_SUCCESS) << "later steps not run";
    }
}

TEST_F(AudioUnits, PlaybackRetriesAFullBufferDrainsAndClears) {
    ASSERT_EQ(0, psdk_audio_start());
    std::vector<uint8_t> block(1280, 0x11);
    SimMi::FailCall("MI_AO_SendFrame", kBufferFull, 3);
    const int64_t sent = Board::Clock::MonotonicUs();
    EXPECT_EQ(0, Pumped([&] { return psdk_audio_send_frame(block.data(), 1280); }));
    EXPECT_GE(Board::Clock::MonotonicUs() - sent, 3000) << "a millisecond of the clock between tries";
    MI_AO_ChnState_t state;
    ASSERT_EQ(MI_SUCCESS, MI_AO_QueryChnStat(0, 0, &state));
    // Queued once, after the full answers (the clock moved meanwhile, so
    // some of it has played).
    EXPECT_GT(state.u32ChnBusyNum, 0u);
    EXPECT_LE(state.u32ChnBusyNum, 1280u);

    SimMi::FailCall("MI_AO_SendFrame", kNotPermitted);
    size_t mark = LogMark();
    EXPECT_EQ(-1, psdk_audio_send_frame(block.data(), 1280));
    EXPECT_TRUE(Logged(LogSince(mark), "MI_AO_SendFrame(0, 0) error: 0xa0052009"));

    // Drain: at most 320 bytes (20 ms) left, then 20 ms more.
    ASSERT_EQ(0, Pumped([&] { return psdk_audio_send_frame(block.data(), 1280); }));
    ASSERT_EQ(MI_SUCCESS, MI_AO_QueryChnStat(0, 0, &state));
    ASSERT_GT(state.u32ChnBusyNum, 320u);
    EXPECT_EQ(0, Pumped([] { return psdk_audio_flush(); }));
    ASSERT_EQ(MI_SUCCESS, MI_AO_QueryChnStat(0, 0, &state));
    EXPECT_EQ(0u, state.u32ChnBusyNum) << "the last 320 bytes play in the 20 ms after";

    // Nothing queued: no wait at all, the clock standing still.
    std::future<int> idle = std::async(std::launch::async, [] { return psdk_audio_flush(); });
    ASSERT_EQ(std::future_status::ready, idle.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, idle.get());

    ASSERT_EQ(0, Pumped([&] { return psdk_audio_send_frame(block.data(), 1280); }));
    EXPECT_EQ(0, psdk_audio_clear());
    ASSERT_EQ(MI_SUCCESS, MI_AO_QueryChnStat(0, 0, &state));
    EXPECT_EQ(0u, state.u32ChnBusyNum);

    MI_BOOL mute = FALSE;
    EXPECT_EQ(0, psdk_audio_ao_mute());
    ASSERT_EQ(MI_SUCCESS, MI_AO_GetMute(0, &mute));
    EXPECT_TRUE(mute);
    EXPECT_EQ(0, psdk_audio_ao_unmute());
    ASSERT_EQ(MI_SUCCESS, MI_AO_GetMute(0, &mute));
    EXPECT_FALSE(mute);
}

TEST_F(AudioUnits, CryDetectorAnswersTheChipsFlag) {
    ASSERT_EQ(0, psdk_audio_start());
    EXPECT_EQ(-1, psdk_audio_get_aed_result()) << "not started";
    ASSERT_EQ(0, psdk_audio_cry_detect_start());
    struct Case {
        const char* event;
        int result;
    };
    for (const Case& c : {Case{"none", 0}, Case{"crying", 1}, Case{"loud", 0}}) {
        SCOPED_TRACE(c.event);
        TestSupport::ReplaceBoardFile("/sim/ctl/audio", std::string("source = tone 1000 30\nevent = ") + c.event + "\n");
        size_t mark = LogMark();
        EXPECT_EQ(c.result, psdk_audio_get_aed_result());
        EXPECT_EQ(c.result == 1, Logged(LogSince(mark), "result crying detected is 1"));
    }
    EXPECT_EQ(0, psdk_audio_cry_detect_stop());
    EXPECT_EQ(-1, psdk_audio_get_aed_result());
    SimMi::FailCall("MI_AI_EnableAed", static_cast<MI_S32>(0xA0042020));
    size_t mark = LogMark();
    EXPECT_EQ(-1, psdk_audio_cry_detect_start());
    EXPECT_TRUE(Logged(LogSince(mark), "MI_AI_EnableAed Dev0 Chn0 err:0xa0042020"));
}

}  // namespace
