// Writes the packets of the batch-picture queue and the SEI units of the
// face boxes into the directory given, one file each, for
// test_face_batch_peers.py: the simulated cloud's codec, protoc and ffmpeg
// read them. The inputs here and that test's expectations go together.
#include <cstdio>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/events/EventBatchPicture.h"
#include "cloudstream/events/MixedThirdFace.h"

namespace {

std::string g_writerDir;
int g_writerFailures = 0;

void WriterSave(const std::string& name, const uint8_t* data, size_t length) {
    const std::string path = g_writerDir + "/" + name + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, length, f) != length) {
        std::fprintf(stderr, "%s: cannot write %s\n", name.c_str(), path.c_str());
        ++g_writerFailures;
    }
    if (f) std::fclose(f);
}

void WriterBatch(const std::string& name, int type, const BatchPictureInfo& info) {
    EventBatchPicture queue;
    uint8_t* packet = nullptr;
    int length = 0;
    if (queue.PushEventBatchPicture(type, &info) != 0 ||
        queue.PopFrontBatchPictureWithProtoBufFormat(&packet, &length) != 0) {
        std::fprintf(stderr, "%s: no packet\n", name.c_str());
        ++g_writerFailures;
        return;
    }
    WriterSave(name, packet, static_cast<size_t>(length));
    EventBatchPicture::ReleaseData(packet);
}

void WriterFaces(const std::string& name, int count, int8_t codec) {
    std::vector<FrameFaceBox> boxes;
    for (int i = 0; i < count; ++i) {
        // Corners that put 00 00 0x bytes into the boxes now and then.
        const int32_t x = (i * 37) % 1800, y = (i * 53) % 1000;
        boxes.push_back({x, y, x + 16 + i % 200, y + 1 + i % 3});
    }
    MixedThirdFace faces;
    FrameFacePacket packet{count, boxes.data()};
    std::vector<uint8_t> unit(10240);
    int length = static_cast<int>(unit.size());
    if (faces.OnFrameFacePacket(&packet, 4000) != 0 ||
        faces.GetFrameFacePacketBuffer(unit.data(), &length, 4000, codec) != 0) {
        std::fprintf(stderr, "%s: no unit\n", name.c_str());
        ++g_writerFailures;
        return;
    }
    WriterSave(name, unit.data(), static_cast<size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    g_writerDir = argv[1];
    sdk_log_set_level(9);  // quiet

    // A 100-byte background of a motion event.
    std::vector<uint8_t> bg(100);
    for (size_t i = 0; i < bg.size(); ++i) bg[i] = static_cast<uint8_t>(i);
    BatchPicture background{bg.data(), 100, 0, 640, 360, nullptr};
    WriterBatch("batch_background", 0, BatchPictureInfo{&background, 0, nullptr});

    // A background and 100 thumbnails of 100 bytes of a people event; every
    // third extension does not parse.
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::string> extends;
    std::vector<BatchPicture> thumbs;
    for (int i = 0; i < 100; ++i) {
        bytes.emplace_back(100, static_cast<uint8_t>(i));
        extends.push_back(i % 3 == 2 ? "{\"broken\":" : "{\"id\":" + std::to_string(i) + ",\"label\":\"person\"}");
    }
    for (int i = 0; i < 100; ++i) {
        thumbs.push_back(BatchPicture{bytes[static_cast<size_t>(i)].data(), 100, 0, 10 + i, 20 + i,
                                      extends[static_cast<size_t>(i)].c_str()});
    }
    WriterBatch("batch_thumbs", 23, BatchPictureInfo{&background, 100, thumbs.data()});

    for (int count : {1, 12, 255}) {
        WriterFaces("sei_h264_" + std::to_string(count), count, MixedThirdFace::kCodecH264);
        WriterFaces("sei_h265_" + std::to_string(count), count, MixedThirdFace::kCodecH265);
    }
    return g_writerFailures ? 1 : 0;
}
