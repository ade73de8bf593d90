#include "tests/support/sd_recorder_double/sd_recorder_double.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_sdMutex;
std::vector<std::string> g_sdCalls;
int g_sdStatus = kSDCardStopped;
std::vector<SDCardSectionInfo> g_sdSections;
int g_sdOpenLists = 0;
SDCardReadHandle* g_sdReadHandle = nullptr;
std::vector<SDCardReadFrame> g_sdReadFrames;
size_t g_sdReadNext = 0;
int g_sdMode = 3;
int g_sdEventStatus = 0;
uint64_t g_sdFreeSize = 0;
int g_sdFormat = 2;
int g_sdFailAfter = -1;
int g_sdWriterIds = 0;
int g_sdOpenWriters = 0;
std::vector<std::string> g_sdFrames;
void (*g_sdThumbnail)(void*) = nullptr;
void (*g_sdNotifier)(int64_t) = nullptr;

template <class... Args>
void SdRecord(const char* name, Args... args) {
    std::string line = name;
    ((line += " " + std::to_string(args)), ...);
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdCalls.push_back(line);
}

int SdStatus() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdStatus;
}

}  // namespace

namespace TestSupport {

std::vector<std::string> SdRecorderDouble::Calls() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdCalls;
}
void SdRecorderDouble::Reset() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdCalls.clear();
    g_sdStatus = kSDCardStopped;
    g_sdSections.clear();
    g_sdReadHandle = nullptr;
    g_sdReadFrames.clear();
    g_sdReadNext = 0;
    g_sdMode = 3;
    g_sdEventStatus = 0;
    g_sdFreeSize = 0;
    g_sdFormat = 2;
    g_sdFailAfter = -1;
    g_sdFrames.clear();
    g_sdWriterIds = 0;
}
void SdRecorderDouble::SetRecordMode(int mode) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdMode = mode;
}
void SdRecorderDouble::SetEventStatus(int status) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdEventStatus = status;
}
void SdRecorderDouble::SetFreeSize(uint64_t size) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdFreeSize = size;
}
void SdRecorderDouble::FailWriteAfter(int frames) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdFailAfter = frames;
}
int SdRecorderDouble::OpenWriters() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdOpenWriters;
}
void (*SdRecorderDouble::Thumbnail())(void*) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdThumbnail;
}
void (*SdRecorderDouble::DeletionNotifier())(int64_t) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdNotifier;
}
std::vector<std::string> SdRecorderDouble::Frames() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdFrames;
}
void SdRecorderDouble::SetReadHandle(SDCardReadHandle* handle) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdReadHandle = handle;
}
void SdRecorderDouble::SetReadFrames(const std::vector<SDCardReadFrame>& frames) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdReadFrames = frames;
    g_sdReadNext = 0;
}
void SdRecorderDouble::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdStatus = status;
}
void SdRecorderDouble::SetSections(const std::vector<SDCardSectionInfo>& sections) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdSections = sections;
}
int SdRecorderDouble::OpenSectionLists() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdOpenLists;
}

}  // namespace TestSupport

int SDCardSetRecordPath(const char* path) {
    SdRecord("SDCardSetRecordPath");
    (void)path;
    return 1;
}
int SDCardSetRecordParams(int32_t a, int32_t b, int32_t c, int32_t d) {
    SdRecord("SDCardSetRecordParams", a, b, c, d);
    return 0;
}
void SDCardSetCallbacks(void (*thumbnail)(void*), void (*notifier)(int64_t)) {
    SdRecord("SDCardSetCallbacks");
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdThumbnail = thumbnail;
    g_sdNotifier = notifier;
}
int SDCardStart(int32_t tagFlag, int32_t format) {
    SdRecord("SDCardStart", tagFlag, format);
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdFormat = format;
    return 0;
}
int SDCardStop() {
    SdRecord("SDCardStop");
    return 0;
}
int SDCardGetStatus() { return SdStatus(); }
int SDCardGetRecordFormat() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdFormat;
}
int SDCardSetRecordMode(int mode) {
    SdRecord("SDCardSetRecordMode", mode);
    return 0;
}
int SDCardGetRecordMode() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdMode;
}
void SDCardGetExceptionCounts(SDCardExceptionCounts* out) {
    if (out) *out = SDCardExceptionCounts{};
}
// A writer is a heap int holding its number: one never stopped is a leak.
SDCardWriterHandle* SDCardStartWriteData() {
    SdRecord("SDCardStartWriteData");
    std::lock_guard<std::mutex> lock(g_sdMutex);
    if (g_sdStatus != kSDCardRunning) return nullptr;
    ++g_sdOpenWriters;
    return new int(++g_sdWriterIds);
}
int SDCardWriteData(SDCardWriterHandle* writer, const MediaFrameHeader* frame) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    if (!writer || !frame) return 0;
    if (g_sdFailAfter == 0) {
        g_sdFailAfter = -1;
        return -1;
    }
    if (g_sdFailAfter > 0) --g_sdFailAfter;
    g_sdFrames.push_back(std::to_string(*static_cast<int*>(writer)) + " " + std::to_string(frame->packetValue));
    return 0;
}
int SDCardStopWriteData(SDCardWriterHandle* writer, int reason) {
    SdRecord("SDCardStopWriteData", reason);
    if (writer) {
        delete static_cast<int*>(writer);
        std::lock_guard<std::mutex> lock(g_sdMutex);
        --g_sdOpenWriters;
    }
    return 0;
}
int SetEventStatus(int action, int type) {
    SdRecord("SetEventStatus", action, type);
    return 0;
}
void UnSetPulseEventStatus() { SdRecord("UnSetPulseEventStatus"); }
int GetEventStatus() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdEventStatus;
}
void SDCardWriteTag(int64_t time, int start, int type) {
    SdRecord("SDCardWriteTag", time, start, type);
}
void SDCardWriteUploadEvent(int64_t time, uint8_t start, int kind) {
    SdRecord("SDCardWriteUploadEvent", time, static_cast<int>(start), kind);
}
int SDCardStopAllEvent() {
    SdRecord("SDCardStopAllEvent");
    return 1;
}
int SDCardWriteSyncEvent(const SDCardSyncEventInfo* event) {
    if (!event) return -1;
    // The picture as its length and byte sum, so a test sees which one came.
    uint32_t sum = 0;
    for (int32_t i = 0; event->jpeg && i < event->jpegLength; ++i) sum += event->jpeg[i];
    SdRecord("SDCardWriteSyncEvent", event->start, event->end, event->eventType, event->jpegLength,
             sum);
    return 0;
}
void SDCardResetEventList() { SdRecord("SDCardResetEventList"); }
void SDCardGetEventList(SDCardEventInfo** events, int* count) {
    SdRecord("SDCardGetEventList");
    if (events) *events = nullptr;
    if (count) *count = 0;
}
void SDCardGetSyncEventListByTime(SDCardEventList** list, int type, int64_t start, int64_t end,
                                  int page) {
    SdRecord("SDCardGetSyncEventListByTime", type, start, end, page);
    if (list) *list = nullptr;
}
int SDCardDelEvents(const int64_t*, int count) {
    SdRecord("SDCardDelEvents", count);
    return static_cast<int>(0xC0000001u);
}
int SDCardGetEventThumb(SDCardThumbData*, int, int64_t time) {
    SdRecord("SDCardGetEventThumb", time);
    return static_cast<int>(0xC0000001u);
}
SDCardReadHandle* SDCardStartRead(int64_t start, int type) {
    SdRecord("SDCardStartRead", start, type);
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdReadHandle;
}
int SDCardReadData(SDCardReadHandle*, void*, SDCardReadFrame* out) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    if (!out || g_sdReadNext >= g_sdReadFrames.size()) return -1;
    *out = g_sdReadFrames[g_sdReadNext++];
    return 0;
}
int SDCardStopRead(SDCardReadHandle*) {
    SdRecord("SDCardStopRead");
    return 0;
}
int SDCardGetSectionList(int64_t start, int64_t end, int page, SDCardSectionList** out) {
    SdRecord("SDCardGetSectionList", start, end, page);
    if (out) *out = nullptr;
    std::lock_guard<std::mutex> lock(g_sdMutex);
    if (g_sdStatus != kSDCardRunning || !out) return -1;
    auto* list = new SDCardSectionList{};
    list->count = static_cast<uint32_t>(g_sdSections.size());
    list->sections = new SDCardSectionInfo[g_sdSections.empty() ? 1 : g_sdSections.size()];
    for (size_t i = 0; i < g_sdSections.size(); ++i) list->sections[i] = g_sdSections[i];
    *out = list;
    ++g_sdOpenLists;
    return 0;
}
int SDCardFreeSectionList(SDCardSectionList** list) {
    SdRecord("SDCardFreeSectionList");
    if (list && *list) {
        delete[] (*list)->sections;
        delete *list;
        *list = nullptr;
        std::lock_guard<std::mutex> lock(g_sdMutex);
        --g_sdOpenLists;
    }
    return 0;
}
int SDCardGetRecordList(char*** names, int* count) {
    SdRecord("SDCardGetRecordList");
    if (names) *names = nullptr;
    if (count) *count = 0;
    return 0;
}
void SDCardFreeBuffer(void* buffer) { std::free(buffer); }
uint64_t SDCardGetFreeSize() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdFreeSize;
}
int SDCardCheckRemoveOldestData() {
    SdRecord("SDCardCheckRemoveOldestData");
    return 0;
}
int SDCardSaveSysTime() { return 1; }
int64_t SDCardLoadSysTime() { return 0; }
int SetStorageFormat() {
    SdRecord("SetStorageFormat");
    return 1;
}
