#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "src/common/src/wav_header.h"
#include "tests/bases/common/util_oracle.h"

namespace {

std::string Le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
std::string Le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A chunk with its pad byte after an odd body; size overrides the header's
// size field (a lying chunk).
std::string Chunk(const char* id, const std::string& body, int64_t size = -1) {
    std::string out =
        std::string(id, 4) + Le32(static_cast<uint32_t>(size < 0 ? body.size() : size)) + body;
    if (body.size() & 1) out += '\0';
    return out;
}

std::string FmtBody(uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits) +
           std::string(extra, '\x07');
}

std::string Riff(const std::string& chunks, const char* riff = "RIFF", const char* wave = "WAVE") {
    return std::string(riff, 4) + Le32(static_cast<uint32_t>(4 + chunks.size())) +
           std::string(wave, 4) + chunks;
}

const std::string kSamples(8, '\x11');

struct Parsed {
    int result = -1;
    WavHeaderInfo info{};
    long position = -1;
    std::string out;
};

Parsed Parse(const std::string& path) {
    Parsed p;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(nullptr, f) << path;
    if (!f) return p;
    p.out = UtilOracle::CaptureOut([&] { p.result = ParseWavHeader(f, &p.info); });
    p.position = std::ftell(f);
    std::fclose(f);
    return p;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Offset(const std::string& bytes) {
    return GetWaveHeaderOffset(bytes.data(), static_cast<int>(bytes.size()));
}

// Python's wave module, reading the header, stops at the first sample: the
// file position then is the data offset. Also prints the format fields.
std::string PythonWave(const std::string& path) {
    return UtilOracle::Python(
               "import sys, wave\n"
               "f = open(sys.argv[1], 'rb')\n"
               "w = wave.open(f)\n"
               "print(f.tell(), w.getnchannels(), w.getframerate(), w.getsampwidth() * 8,"
               " w.getnframes() * w.getnchannels() * w.getsampwidth())\n",
               {path})
        .out;
}

std::string Fields(const Parsed& p) {
    std::ostringstream s;
    s << p.info.dataOffset << " " << p.info.channels << " " << p.info.sampleRate << " "
      << p.info.bitsPerSample << " " << p.info.dataSize << "\n";
    return s.str();
}

class WavHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { sdk_log_set_file_output(false); }
};

TEST_F(WavHeaderTest, SoxCanonicalHeader) {
    std::string path = UtilOracle::ScratchDir() + "/sox.wav";
    auto made = UtilOracle::Shell("sox -D -n -r 16000 -c 2 -b 16 -e signed-integer " +
                                  UtilOracle::Quote(path) + " synth 0.05 sine 440");
    ASSERT_EQ(0, made.status) << made.out;
    EXPECT_EQ(44, Offset(ReadAll(path)));
    Parsed p = Parse(path);
    ASSERT_EQ(1, p.result) << p.out;
    EXPECT_EQ(PythonWave(path), Fields(p));
    EXPECT_EQ(44, p.position) << "the file is left at the first sample";
    EXPECT_EQ(1, p.info.audioFormat);
    EXPECT_EQ(4, p.info.blockAlign);
    EXPECT_EQ(64000u, p.info.byteRate);
    EXPECT_EQ(16u, p.info.fmtSize);
    EXPECT_EQ(0, std::string(p.info.riffId, 4).compare("RIFF"));
    EXPECT_EQ(0, std::string(p.info.fmtId, 3).compare("fmt"));
    EXPECT_EQ(ReadAll(path).size(), p.info.fileSize);
    EXPECT_EQ(p.info.dataSize, p.info.dataLength);
}

TEST_F(WavHeaderTest, FfmpegListChunkIsReportedAndSkipped) {
    std::string path = UtilOracle::ScratchDir() + "/ffmpeg.wav";
    auto made = UtilOracle::Shell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "sine=frequency=440:duration=0.05:sample_rate=8000"
        " -ac 1 -c:a pcm_s16le " +
        UtilOracle::Quote(path));
    ASSERT_EQ(0, made.status) << made.out;
    std::string bytes = ReadAll(path);
    size_t list = bytes.find("LIST");
    ASSERT_NE(std::string::npos, list) << "ffmpeg writes its INFO list";
    uint32_t listSize =
        static_cast<uint8_t>(bytes[list + 4]) | static_cast<uint8_t>(bytes[list + 5]) << 8;

    std::string oracle = PythonWave(path);
    int expectedOffset = std::stoi(oracle);
    EXPECT_GT(expectedOffset, 44);
    EXPECT_EQ(expectedOffset, Offset(bytes));
    Parsed p = Parse(path);
    ASSERT_EQ(1, p.result) << p.out;
    EXPECT_EQ(oracle, Fields(p));
    EXPECT_EQ(expectedOffset, p.position);
    EXPECT_NE(std::string::npos,
              p.out.find("unhandled chunk: LIST, size: " + std::to_string(listSize) + "\n"))
        << p.out;
}

TEST_F(WavHeaderTest, OddChunkBeforeDataHonoursThePadByte) {
    std::string bytes =
        Riff(Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("junk", "abc") + Chunk("data", kSamples));
    std::string path = UtilOracle::WriteScratch("odd.wav", bytes);
    std::string oracle = PythonWave(path);
    EXPECT_EQ("56 1 8000 16 8\n", oracle) << "python agrees on the layout";
    EXPECT_EQ(56, Offset(bytes));
    Parsed p = Parse(path);
    ASSERT_EQ(1, p.result) << p.out;
    EXPECT_EQ(oracle, Fields(p));
    EXPECT_NE(std::string::npos, p.out.find("unhandled chunk: junk, size: 3\n")) << p.out;
}

// Hand-built files the tools do not write: the offset finder's result, and
// the header reader's result with its message.
TEST_F(WavHeaderTest, HandBuiltLayouts) {
    const std::string fmt = Chunk("fmt ", FmtBody(1, 8000, 16));
    const std::string canonical = Riff(fmt + Chunk("data", kSamples));
    struct Case {
        const char* name;
        std::string bytes;
        int offset;
        int parsed;
        const char* message;  // expected on standard output ("" for none)
    } cases[] = {
        {"lower-case ids",
         Riff(Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("data", kSamples), "riff", "wave"), 44, 1,
         ""},
        {"lower-case data", Riff(fmt + Chunk("dAtA", kSamples)), 44, 1, ""},
        {"data before fmt", Riff(Chunk("data", kSamples) + fmt), 20, 1, ""},
        {"40-byte fmt", Riff(Chunk("fmt ", FmtBody(2, 48000, 24, 24)) + Chunk("data", kSamples)),
         68, 1, ""},
        {"huge data size", Riff(fmt + Chunk("data", kSamples, 0xFFFFFFF0)), 44, 1, ""},
        {"truncated in a chunk header", canonical.substr(0, 40), -1, 0, "error wav file (4)\n"},
        {"no data chunk", Riff(fmt), -1, 0, "error wav file (4)\n"},
        {"lying chunk size",
         Riff(fmt + Chunk("LIST", "INFO", 0xFFFFFFF0) + Chunk("data", kSamples)), -1, 0,
         "error wav file (4)\n"},
        {"short fmt body",
         Riff(Chunk("fmt ", FmtBody(1, 8000, 16).substr(0, 14)) + Chunk("data", kSamples)), 42, 0,
         "error wav file (5)\n"},
        {"lying fmt size",
         Riff(Chunk("fmt ", FmtBody(1, 8000, 16), 1000) + Chunk("data", kSamples)), -1, 0,
         "error wav file (5)\n"},
        {"not RIFF", "RIFX" + canonical.substr(4), -1, 0, "error wav file (2)\n"},
        {"not WAVE", canonical.substr(0, 8) + "AVI " + canonical.substr(12), -1, 0,
         "error wav file (3)\n"},
        {"too short", canonical.substr(0, 11), -1, 0, "error wav file (1)\n"},
        {"empty", "", -1, 0, "error wav file (1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) {
            EXPECT_EQ(c.offset, Offset(c.bytes));
        }
        Parsed p = Parse(UtilOracle::WriteScratch("case.wav", c.bytes));
        EXPECT_EQ(c.parsed, p.result) << p.out;
        if (*c.message) {
            EXPECT_NE(std::string::npos, p.out.find(c.message)) << p.out;
        }
        if (c.parsed == 1) {
            EXPECT_EQ(c.offset, p.position);
        }
    }
}

TEST_F(WavHeaderTest, FieldsOfSpecialLayouts) {
    // Data first: the format fields stay unset.
    Parsed p = Parse(UtilOracle::WriteScratch(
        "datafirst.wav", Riff(Chunk("data", kSamples) + Chunk("fmt ", FmtBody(1, 8000, 16)))));
    ASSERT_EQ(1, p.result);
    EXPECT_EQ(0, p.info.channels);
    EXPECT_EQ(0u, p.info.sampleRate);
    EXPECT_EQ(0u, p.info.fmtSize);
    EXPECT_EQ(20u, p.info.dataOffset);

    // An extensible fmt chunk: the first 16 bytes are the fields.
    p = Parse(UtilOracle::WriteScratch(
        "ext.wav", Riff(Chunk("fmt ", FmtBody(2, 48000, 24, 24)) + Chunk("data", kSamples))));
    ASSERT_EQ(1, p.result);
    EXPECT_EQ(40u, p.info.fmtSize);
    EXPECT_EQ(2, p.info.channels);
    EXPECT_EQ(48000u, p.info.sampleRate);
    EXPECT_EQ(24, p.info.bitsPerSample);
    EXPECT_EQ(6, p.info.blockAlign);
    EXPECT_EQ(8u, p.info.dataSize);
}

TEST_F(WavHeaderTest, OffsetFinderRefusesMissingBuffers) {
    std::string out = UtilOracle::CaptureOut([] {
        EXPECT_EQ(-1, GetWaveHeaderOffset(nullptr, 100));
        EXPECT_EQ(-1, GetWaveHeaderOffset("RIFF", 0));
        EXPECT_EQ(-1, GetWaveHeaderOffset("RIFF", -5));
    });
    EXPECT_NE(std::string::npos, out.find("error audio buf:0x0, audio len:100")) << out;
    EXPECT_NE(std::string::npos, out.find("audio len:-5")) << out;
    out = UtilOracle::CaptureOut([] { EXPECT_EQ(-1, GetWaveHeaderOffset("RIFF....WAV", 11)); });
    EXPECT_NE(std::string::npos, out.find("error wav file")) << out;
}

}  // namespace
