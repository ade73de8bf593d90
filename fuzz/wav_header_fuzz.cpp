// WAV prompt files and RIFF chunk walking (src/common/src/wav_header.h,
// src/common/src/riff_chunks.h): the first byte chooses how the file is read,
// seekable (a file) or not (a pipe, whose skips read past the bytes); the
// rest is the file. The prompt header reader must leave the file at the
// first data byte it reports, and the camera core's data-offset finder
// (GetWaveHeaderOffset, on the bytes in memory) must find the same offset.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bases/common/sdk_util.h"
#include "fuzz/support/fuzz_support.h"
#include "src/common/src/wav_header.h"

namespace {

struct WavPipe {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

ssize_t WavPipeRead(void* cookie, char* out, size_t n) {
    auto* p = static_cast<WavPipe*>(cookie);
    size_t take = n < p->size - p->pos ? n : p->size - p->pos;
    std::memcpy(out, p->data + p->pos, take);
    p->pos += take;
    return static_cast<ssize_t>(take);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool seekable = (data[0] & 1) == 0;
    const uint8_t* wav = data + 1;
    const size_t length = size - 1;
    WavPipe pipe{wav, length, 0};
    FILE* file = nullptr;
    if (seekable) {
        // fmemopen refuses a zero size; an empty file is one byte cut off.
        static const char kNothing = 0;
        file = length ? fmemopen(const_cast<uint8_t*>(wav), length, "r")
                      : fmemopen(const_cast<char*>(&kNothing), 1, "r");
        if (file && !length) std::fgetc(file);
    } else {
        file = fopencookie(&pipe, "r", cookie_io_functions_t{WavPipeRead, nullptr, nullptr, nullptr});
    }
    if (!file) FuzzSupport::Fail("cannot open the bytes as a file");
    WavHeaderInfo info;
    const int parsed = ParseWavHeader(file, &info);
    if (parsed == 1 && seekable && ftello(file) != static_cast<off_t>(info.dataOffset)) {
        FuzzSupport::Fail("file not left at the first data byte");
    }
    std::fclose(file);
    const int offset = GetWaveHeaderOffset(wav, static_cast<int>(length));
    if (parsed == 1 && offset >= 0 && static_cast<uint32_t>(offset) != info.dataOffset) {
        FuzzSupport::Fail("the two readers find different data offsets");
    }
    if (offset > static_cast<int>(length)) FuzzSupport::Fail("data offset past the end");
    return 0;
}
