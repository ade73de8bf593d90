#include "src/common/src/wav_header.h"

#include <cstring>

#include "src/common/src/riff_chunks.h"

namespace {

int WavFail(int step) {
    std::printf("error wav file (%d)\n", step);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int ParseWavHeader(FILE* file, WavHeaderInfo* info) {
    if (!file || !info) return WavFail(1);
    std::memset(info, 0, sizeof(*info));
    Riff::FileSource source(file);
    Riff::Header header;
    switch (Riff::ReadHeader(source, &header)) {
    case Riff::HeaderResult::Short:
        return WavFail(1);
    case Riff::HeaderResult::NotRiff:
        return WavFail(2);
    case Riff::HeaderResult::NotWave:
        std::memcpy(info->riffId, header.riffId, 4);
        info->riffSize = header.riffSize;
        return WavFail(3);
    case Riff::HeaderResult::Ok:
        break;
    }
    std::memcpy(info->riffId, header.riffId, 4);
    info->riffSize = header.riffSize;
    std::memcpy(info->waveId, header.waveId, 4);
    info->fileSize = header.riffSize + 8;

    Riff::Walker walker(source);
    Riff::Chunk chunk;
    for (;;) {
        if (!walker.Next(&chunk)) return WavFail(4);
        if (Riff::IdIs(chunk.id, "FMT", 3)) {
            std::memcpy(info->fmtId, chunk.id, 3);
            info->fmtSize = chunk.size;
            // Only the first 16 bytes are the fields read here; larger
            // bodies (extensible formats) are read past.
            uint8_t body[16];
            if (chunk.size < sizeof(body) || !walker.ReadBody(chunk, body, sizeof(body))) {
                return WavFail(5);
            }
            info->audioFormat = Riff::Le16(body);
            info->channels = Riff::Le16(body + 2);
            info->sampleRate = Riff::Le32(body + 4);
            info->byteRate = Riff::Le32(body + 8);
            info->blockAlign = Riff::Le16(body + 12);
            info->bitsPerSample = Riff::Le16(body + 14);
        } else if (Riff::IdIs(chunk.id, "DATA")) {
            if (chunk.BodyOffset() > UINT32_MAX) return WavFail(4);
            std::memcpy(info->dataId, chunk.id, 4);
            info->dataSize = chunk.size;
            info->dataLength = chunk.size;
            info->dataOffset = static_cast<uint32_t>(chunk.BodyOffset());
            return 1;
        } else {
            char name[5];
            std::memcpy(name, chunk.id, 4);
            name[4] = '\0';
            std::printf("unhandled chunk: %s, size: %d\n", name, static_cast<int>(chunk.size));
            std::fflush(stdout);
            walker.SkipBody(chunk);
        }
    }
}
