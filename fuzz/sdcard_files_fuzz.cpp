// The card files the recorder reads back, from a card that may hold
// anything: the mount table for the default home, raw record file blocks
// (both versions, static tags, codec blocks), index lines, a section list
// edited by the loop deletion, and the saved system time. The input holds,
// cut at separator lines, in order:
// mount table, raw file, index text, section list, systime file. The raw
// file's bytes are also an interrupted MP4 recording for its recovery.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/sdcard/sdcard_reader.h"
#include "private/mainprocess/sdcard/sdcard_tag_mgr.h"

namespace {

constexpr char kSDCardFuzzHome[] = "/mnt/sdcard/dev";

uint32_t SDCardFuzzLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Walks the blocks as a reader would; every block must lie inside the file.
void SDCardFuzzWalk(const std::string& file) {
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    const size_t size = file.size();
    const int version = SDCardDetectVersion(data, size < kSDCardBlockPrefixSize ? size : kSDCardBlockPrefixSize);
    size_t at = 0;
    if (version == 2) {
        while (at + kSDCardBlockPrefixSize <= size) {
            const SDCardFrameHeader h = SDCardDecodeHeader(data + at + 4);
            if (!SDCardBlockConsistent(SDCardFuzzLe32(data + at), h)) break;
            if (h.length > size - at - kSDCardBlockPrefixSize) break;
            SDCardStaticTag tag{};
            if (h.kind == kSDCardKindStaticTag && !SDCardDecodeStaticTag(data + at + 28, h.length, &tag))
                FuzzSupport::Fail("a consistent tag block without its words");
            at += kSDCardBlockPrefixSize + h.length;
        }
    } else if (version == 1) {
        while (at + 4 + kSDCardV1HeaderSize <= size) {
            const uint32_t length = SDCardReadBigEndian32(data + at);
            const SDCardV1Header h = SDCardDecodeV1Header(data + at + 4);
            if (length < kSDCardV1HeaderSize || h.length != length - kSDCardV1HeaderSize) break;
            const size_t need = 4 + static_cast<size_t>(length) + SDCardV1TrailerSize(h.type);
            if (need > size - at) break;
            uint8_t video = 0, audio = 0;
            if (h.type == kSDCardV1CodecInfo && SDCardDecodeV1Codecs(data + at + 20, h.length, &video, &audio) &&
                (SDCardCodecTagWord(video) == 0) != (video == 0))
                FuzzSupport::Fail("a codec id without its word");
            at += need;
        }
    }
    if (at > size) FuzzSupport::Fail("walked past the file");
}

void SDCardFuzzIndex(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        SDCardIndexEntry e{};
        if (SDCardParseIndexLine(line.c_str(), &e)) {
            SDCardIndexEntry again{};
            if (!SDCardParseIndexLine(SDCardIndexLine(e).c_str(), &again) || again.utcMs != e.utcMs ||
                again.offset != e.offset || again.pts != e.pts)
                FuzzSupport::Fail("an index line that does not read back");
        }
        start = end + 1;
    }
}

// An interrupted MP4 file: recovery keeps it only cut after a checkpoint
// whose boxes all nest, and what it keeps is exactly that.
void SDCardFuzzMp4(CMp4Folders& folders, const std::string& file) {
    const Mp4RecordReader read = [&file](uint64_t at, uint8_t* out, size_t n) {
        if (at > file.size() || n > file.size() - at) return false;
        std::memcpy(out, file.data() + at, n);
        return true;
    };
    const int64_t end = Mp4RecordCheckpointEnd(read, file.size());
    if (end > static_cast<int64_t>(file.size())) FuzzSupport::Fail("a checkpoint past the file");
    const std::string folder = std::string(kSDCardFuzzHome) + "/mp4/2024-03-01/23";
    FuzzSupport::WriteBoardFile(folder + "/30.mp4.tmp", file);
    folders.Recover();
    if (!FuzzSupport::ReadBoardFile(folder + "/30.mp4.tmp").empty()) FuzzSupport::Fail("a leftover kept its name");
    const std::string kept = FuzzSupport::ReadBoardFile(folder + "/30.mp4");
    if (end <= 0 ? !kept.empty() : kept != file.substr(0, static_cast<size_t>(end)))
        FuzzSupport::Fail("recovery kept other bytes than the checkpoint");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDeviceInfo deviceInfo;
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 5);
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    SDCardManager manager;

    FuzzSupport::WriteBoardFile("/proc/mounts", part(0));
    const std::string home = manager.GetDefaultHomePath();
    if (!home.empty() && part(0).find(home) == std::string::npos) FuzzSupport::Fail("a home not in the table");

    SDCardFuzzWalk(part(1));
    SDCardFuzzIndex(part(2));

    // The reader on the same bytes as a recording with that index: frames
    // stay inside its buffer.
    manager.SetSDCardRecordPath(kSDCardFuzzHome);
    info_set_max_frame_len(4096);
    const int64_t start = 1709335800000LL;
    const std::string folder = SDCardHourFolder(manager.GetRawDataPath(), start);
    FuzzSupport::WriteBoardFile(SDCardRawFileName(folder, start), part(1));
    FuzzSupport::WriteBoardFile(SDCardIndexName(folder, start), part(2));
    {
        SDCardReader reader(manager);
        if (reader.StartRead(start)) {
            SDCardReadFrame frame{};
            for (int i = 0; i < 1000 && reader.ReadData(&frame); ++i)
                if (frame.length > 4096) FuzzSupport::Fail("a frame longer than the buffer");
        }
    }
    {
        // The key frames of the same index: GOPs within their bounds.
        SDCardReader reader(manager);
        SDCardGopList gops{};
        if (reader.GetGopMateList(0, start, start + 3000000, &gops)) {
            for (int i = 0; i < gops.fileCount; ++i)
                if (gops.files[i].gopCount < 1 || gops.files[i].gopCount > 30) FuzzSupport::Fail("a GOP count out of range");
        }
        SDCardFreeGopList(&gops);
    }
    SDCardFuzzMp4(manager.Mp4Folders(), part(1));
    FuzzSupport::RemoveBoardPath(kSDCardFuzzHome);

    manager.SetSDCardRecordPath(kSDCardFuzzHome);
    const std::string list = std::string(kSDCardFuzzHome) + "/rawdata/section";
    FuzzSupport::WriteBoardFile(list, part(3));
    manager.RemoveSectionBeforeTime(1709335800000LL, list);
    if (FuzzSupport::ReadBoardFile(list).size() != part(3).size()) FuzzSupport::Fail("the list changed length");

    // The same bytes as the event, sync and gap lists and the last-frame mark.
    {
        const std::string bytes = part(3);
        for (const char* name : {"/eventlist", "/eventsynclist", "/offlineevent", "/lastframe"})
            FuzzSupport::WriteBoardFile(std::string(kSDCardFuzzHome) + name, bytes);
        SDCardTagMgr tags;
        tags.SetPaths(kSDCardFuzzHome);
        std::vector<SDCardListRecord> records;
        tags.GetEventList(&records);
        if (records.size() > bytes.size() / kSDCardListRecordSize) FuzzSupport::Fail("more events than records");
        uint8_t more = 0;
        tags.GetSyncEventListByTime(&records, 0, INT64_MAX, SDCardTagMgr::kAllTypes, 5, &more);
        if (records.size() > 5) FuzzSupport::Fail("a page too long");
        std::vector<SDCardGapRecord> gaps;
        tags.GetGapList(&gaps, kSDCardGapOffline);
        if (gaps.size() > bytes.size() / kSDCardGapRecordSize) FuzzSupport::Fail("more gaps than records");
        const int64_t first = records.empty() ? 1 : records[0].start;
        tags.DelSyncEventList(&first, 1);
        if (FuzzSupport::ReadBoardFile(std::string(kSDCardFuzzHome) + "/eventsynclist").size() != bytes.size())
            FuzzSupport::Fail("the sync list changed length");
        tags.ReadLastFrame();
    }

    const std::string systime = part(4);
    FuzzSupport::WriteBoardFile(std::string(kSDCardFuzzHome) + "/systime", systime);
    const int64_t stored = manager.SDCardGetSysTime();
    int64_t expected = 0;
    if (systime.size() >= 8)
        expected = SDCardDecodeTime(reinterpret_cast<const uint8_t*>(systime.data()));
    if (stored != expected) FuzzSupport::Fail("the saved time read wrong");
    return 0;
}
