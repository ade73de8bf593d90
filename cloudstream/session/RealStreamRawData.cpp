// The session's side of direct storage: what it answers the raw-data
// saver, the direct uploader and the raw-data relay, the storage index of
// an uploaded file, and the storage-check notice of the server round.
#include "cloudstream/session/RealStream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kRawIndexBytes = 2048;
constexpr int kRawStorageInfoBytes = 1024;

unsigned RawId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void RealStream::RawDataCallback(int code, void* data, void* user) {
    RealStream* self = static_cast<RealStream*>(user);
    if (!self) return;
    if (code >= kRawImageFirst) {
        SDK_LOG(2, "ImageCallback type %d\n", code);
        SDK_LOG(2, "type %d, not support now\n", code);
        return;
    }
    if (code == kRawRelaySent || code == kRawRelayFailed) {
        SDK_LOG(2, "RawDataRelayCallback type %d\n", code);
        self->m_rawDataSave.OnUpload(static_cast<const RawFileInfo*>(data), code == kRawRelaySent);
        return;
    }
    if (code >= kRawUploadDone && code <= kRawUploadCheckFirst) {
        SDK_LOG(2, "RawDataUploadCallback type %d\n", code);
        if (code == kRawUploadCheckSecond) {
            self->m_storageInfoSecond = 1;
        } else if (code == kRawUploadCheckFirst) {
            self->m_storageInfoFirst = 1;
        } else {
            self->OnRawFileUploaded(code, static_cast<const RawUploadResult*>(data));
        }
        return;
    }
    if (code < kRawSaveFileReady || code > kRawSaveWriteFailed) return;
    SDK_LOG(2, "RawDataSaveCallback type %d\n", code);
    switch (code) {
        case kRawSaveFileReady:
            // Not under the direct modules' lock: stopping the saver holds
            // it while it joins this thread.
            self->m_direct.OnFile(static_cast<const RawFileRecord*>(data));
            break;
        case kRawSaveAskGop: {
            RawGopQuery* query = static_cast<RawGopQuery*>(data);
            if (!query) break;
            query->write = 0;
            query->startTime = 0;
            if (self->m_streamIndex == 0 && self->m_bCanSendStream && self->IsConnectable()) {
                int64_t start = 0;
                query->write = self->StartRecord(query->gopTime, &start, true);
                query->startTime = start;
            }
            break;
        }
        case kRawSaveAskStart: {
            RawGopQuery* query = static_cast<RawGopQuery*>(data);
            if (query) query->startTime = 0;
            break;
        }
        case kRawSaveWriteFailed:
            self->ReportStreamException(kStreamExceptionSaver);
            break;
        default:
            break;
    }
}

void RealStream::OnRawFileUploaded(int code, const RawUploadResult* upload) {
    // An uploader's record is outside input to this side: without one there
    // is no file to name.
    if (!upload) {
        SDK_LOG(8, "%x: upload result %d without a file\n", RawId(this), code);
        return;
    }
    RawFileInfo info{};
    if (!m_rawDataSave.GetFileInfo(upload->rawdatapath, &info)) {
        SDK_LOG(8, "please check why cannot get file info\n");
        info = RawFileInfo{};
        std::snprintf(info.path, sizeof info.path, "%.*s", static_cast<int>(sizeof upload->rawdatapath),
                      upload->rawdatapath);
    }
    if (code == kRawUploadDone && StoreIndexInfo(upload, &info, false)) {
        m_rawDataSave.OnUpload(&info, true);
        return;
    }
    ++m_rawRelayFiles;
    m_rawDataRelay.OnFile(&info);
}

int RealStream::StoreIndexInfo(const RawUploadResult* upload, const RawFileInfo* file, bool image) {
    if (!m_settings.On(SessionSettings::kOnlyEventStream)) {
        const int64_t since = m_onlineSince;
        if (faults_.SendGap(since ? (Board::Clock::WallMs() - since) / 1000 : 0) > 0) {
            SDK_LOG(2, "%x: storage index left out by the send gap\n", RawId(this));
            return 1;
        }
    }
    if (image) return 0;
    uint8_t message[kRawIndexBytes];
    int length = sizeof message;
    if (SerializeStorageIndex(upload, file, 0, message, &length) != 0) return 0;
    char begin[sizeof file->begintime + 1] = {};
    std::memcpy(begin, file->begintime, sizeof file->begintime);
    const int64_t beginMs = std::strtoll(begin, nullptr, 10);
    return m_rawDataSave.WriteIndexInfo(message, length, beginMs) ? 1 : 0;
}

bool RealStream::StorageInfoPending(bool first) const {
    return (first ? m_storageInfoFirst : m_storageInfoSecond).load() != 0;
}

int RealStream::CheckSendStorageInfo() {
    const bool first = m_storageInfoFirst != 0;
    const bool second = m_storageInfoSecond != 0;
    if (!first && !second) return 0;
    uint8_t packet[kRawStorageInfoBytes];
    int length = sizeof packet;
    if (SerializeStorageInfoCmd(first, second, packet, &length) != 0) return 0;
    if (!m_link.Connection() || !m_link.Connection()->NonBlockingSend(packet, length, kRelaySendLimitMs)) {
        SDK_LOG(8, "return false\n");
        return -1;
    }
    // Only the flags sent are cleared: a check that came meanwhile waits.
    if (first) m_storageInfoFirst = 0;
    if (second) m_storageInfoSecond = 0;
    SDK_LOG(2, "%x: send messagecmd package\n", RawId(this));
    return 0;
}
