// Audio input in real-time frames from a tone or a WAV file, and audio
// output played in real time into the board's WAV recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_wav.h"
#include "src/cg/board/clock.h"
#include "tests/sim/mi/mi_fixture.h"
#include "tests/support/test_board.h"

namespace {

MI_AUDIO_Attr_t Attr8k() {
    MI_AUDIO_Attr_t a{};
    a.eSamplerate = E_MI_AUDIO_SAMPLE_RATE_8000;
    a.eBitwidth = E_MI_AUDIO_BIT_WIDTH_16;
    a.eWorkmode = E_MI_AUDIO_MODE_I2S_MASTER;
    a.eSoundmode = E_MI_AUDIO_SOUND_MODE_MONO;
    a.u32FrmNum = 16;
    a.u32PtNumPerFrm = 640;  // 80 ms
    a.u32ChnCnt = 1;
    return a;
}

std::vector<int16_t> Samples(const MI_AUDIO_Frame_t& f) {
    const int16_t* p = static_cast<const int16_t*>(f.apVirAddr[0]);
    return std::vector<int16_t>(p, p + f.u32Len / 2);
}

class MiAudio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_MI_OK(MI_SYS_Init()); }
    void TearDown() override { MI_SYS_Exit(); }
    Board::Clock::ManualScope clock_;
};

TEST_F(MiAudio, CapturesToneFramesInRealTime) {
    TestSupport::ReplaceBoardFile(SimMi::kAudioControl, "source = tone 1000 50\n");
    MI_AUDIO_Attr_t attr = Attr8k();
    ASSERT_MI_OK(MI_AI_SetPubAttr(0, &attr));
    ASSERT_MI_OK(MI_AI_Enable(0));
    ASSERT_MI_OK(MI_AI_SetVqeVolume(0, 0, 19));
    ASSERT_MI_OK(MI_AI_EnableChn(0, 0));
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_AI, 0, 0, 0};
    ASSERT_MI_OK(MI_SYS_SetChnOutputPortDepth(&port, 4, 8));

    MI_AUDIO_Frame_t frame;
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_REASON_BUF_EMPTY), MI_AI_GetFrame(0, 0, &frame, nullptr, 0));
    MI_U64 start = 0;
    ASSERT_MI_OK(MI_SYS_GetCurPts(&start));
    Board::Clock::Advance(80000);
    ASSERT_MI_OK(MI_AI_GetFrame(0, 0, &frame, nullptr, 0));
    EXPECT_EQ(1280u, frame.u32Len);
    EXPECT_EQ(0u, frame.u32Seq);
    EXPECT_EQ(start, frame.u64TimeStamp);
    std::vector<int16_t> s = Samples(frame);
    int peak = 0, crossings = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (i && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(16384, peak, 200);
    EXPECT_NEAR(160, crossings, 2);  // 1 kHz over 80 ms
    ASSERT_MI_OK(MI_AI_ReleaseFrame(0, 0, &frame, nullptr));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_AI, MI_ERR_REASON_ILLEGAL_PARAM), MI_AI_ReleaseFrame(0, 0, &frame, nullptr));

    // A waiting capture returns when the next frame is complete.
    MI_S32 waited = -1;
    MI_AUDIO_Frame_t next;
    std::thread t([&] { waited = MI_AI_GetFrame(0, 0, &next, nullptr, -1); });
    Board::Clock::Advance(80000);
    t.join();
    ASSERT_MI_OK(waited);
    EXPECT_EQ(1u, next.u32Seq);
    EXPECT_EQ(start + 80000, next.u64TimeStamp);
    ASSERT_MI_OK(MI_AI_ReleaseFrame(0, 0, &next, nullptr));
}

TEST_F(MiAudio, CapturesAWavFileInALoop) {
    std::vector<int16_t> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 30 - 15000);
    std::string host = TestSupport::BoardFile("/sim/media/voice.wav");
    TestSupport::WriteBoardFile("/sim/media/voice.wav", "");
    ASSERT_TRUE(SimMi::StartWav(host, 8000, 1, 16));
    ASSERT_TRUE(SimMi::AppendWav(host, reinterpret_cast<const uint8_t*>(ramp.data()), ramp.size() * 2));
    TestSupport::ReplaceBoardFile(SimMi::kAudioControl, "source = wav /sim/media/voice.wav\n");
    MI_AUDIO_Attr_t attr = Attr8k();
    ASSERT_MI_OK(MI_AI_SetPubAttr(0, &attr));
    ASSERT_MI_OK(MI_AI_Enable(0));
    ASSERT_MI_OK(MI_AI_EnableChn(0, 0));
    Board::Clock::Advance(160000);
    std::vector<int16_t> got;
    for (int i = 0; i < 2; ++i) {
        MI_AUDIO_Frame_t frame;
        ASSERT_MI_OK(MI_AI_GetFrame(0, 0, &frame, nullptr, 0));
        std::vector<int16_t> s = Samples(frame);
        got.insert(got.end(), s.begin(), s.end());
        ASSERT_MI_OK(MI_AI_ReleaseFrame(0, 0, &frame, nullptr));
    }
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(ramp[i % ramp.size()], got[i]) << i;
}

TEST_F(MiAudio, PlaysIntoTheRecordingAtTheRateOfTime) {
    MI_AUDIO_Attr_t attr = Attr8k();
    ASSERT_MI_OK(MI_AO_SetPubAttr(0, &attr));
    ASSERT_MI_OK(MI_AO_Enable(0));
    ASSERT_MI_OK(MI_AO_EnableChn(0, 0));
    ASSERT_MI_OK(MI_AO_SetVolume(0, 0));
    std::vector<int16_t> pcm(640);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(1000 + i);
    MI_AUDIO_Frame_t frame{};
    frame.apVirAddr[0] = pcm.data();
    frame.u32Len = 1280;
    ASSERT_MI_OK(MI_AO_SendFrame(0, 0, &frame, -1));
    MI_AO_ChnState_t st;
    ASSERT_MI_OK(MI_AO_QueryChnStat(0, 0, &st));
    EXPECT_EQ(1280u, st.u32ChnBusyNum);
    EXPECT_EQ(16u * 1280, st.u32ChnTotalNum);
    Board::Clock::Advance(40000);  // half the frame plays
    ASSERT_MI_OK(MI_AO_QueryChnStat(0, 0, &st));
    EXPECT_EQ(640u, st.u32ChnBusyNum);
    Board::Clock::Advance(40000);
    ASSERT_MI_OK(MI_AO_QueryChnStat(0, 0, &st));
    EXPECT_EQ(0u, st.u32ChnBusyNum);

    SimMi::WavData wav;
    std::string error;
    ASSERT_TRUE(SimMi::ReadWav(TestSupport::BoardFile(SimMi::SpeakerRecording()), &wav, &error)) << error;
    EXPECT_EQ(8000, wav.rate);
    EXPECT_EQ(1, wav.channels);
    EXPECT_EQ(pcm, wav.samples);

    // A full buffer answers "buffer full" at once when asked not to wait,
    // and waits for room otherwise.
    for (int i = 0; i < 16; ++i) ASSERT_MI_OK(MI_AO_SendFrame(0, 0, &frame, 0));
    EXPECT_EQ(static_cast<MI_S32>(0xA005200D), MI_AO_SendFrame(0, 0, &frame, 0));
    MI_S32 sent = -1;
    std::thread t([&] { sent = MI_AO_SendFrame(0, 0, &frame, -1); });
    Board::Clock::Advance(80000);
    t.join();
    ASSERT_MI_OK(sent);
    ASSERT_MI_OK(MI_AO_ClearChnBuf(0, 0));
    ASSERT_MI_OK(MI_AO_QueryChnStat(0, 0, &st));
    EXPECT_EQ(0u, st.u32ChnBusyNum);

    // Muted output plays silence; -6 dB halves the samples.
    ASSERT_MI_OK(MI_AO_SetMute(0, TRUE));
    ASSERT_MI_OK(MI_AO_SendFrame(0, 0, &frame, 0));
    Board::Clock::Advance(80000);
    ASSERT_MI_OK(MI_AO_SetMute(0, FALSE));
    ASSERT_MI_OK(MI_AO_SetVolume(0, -6));
    ASSERT_MI_OK(MI_AO_SendFrame(0, 0, &frame, 0));
    Board::Clock::Advance(80000);
    ASSERT_MI_OK(MI_AO_QueryChnStat(0, 0, &st));
    ASSERT_TRUE(SimMi::ReadWav(TestSupport::BoardFile(SimMi::SpeakerRecording()), &wav, &error)) << error;
    // Played: the first frame, one of the sixteen (the rest were cleared),
    // the muted one and the quiet one.
    ASSERT_EQ(640u * 4, wav.samples.size());
    size_t muted = 640u * 2, quiet = 640u * 3;
    for (size_t i = 0; i < 640; ++i) {
        EXPECT_EQ(0, wav.samples[muted + i]);
        EXPECT_NEAR(pcm[i] / 2.0, wav.samples[quiet + i], pcm[i] * 0.01 + 1);
    }
}

}  // namespace
