// The cloud session's static-period markers and storage index: the 101/102
// markers put before the frame that follows a static change, the static
// queries of the host and the SD-card recorder, and the round's resend of
// the oldest storage-index entry until the server confirms it.
#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

constexpr uint32_t kStaticBecameCode = 101;
constexpr uint32_t kStaticEndedCode = 102;
constexpr int kStaticTagBytes = 512;
constexpr int64_t kIndexRetryMs = 20001;
constexpr int kIndexMaxTries = 5;

unsigned StaticId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int RealStream::CheckStaticTag(const BufferedFrame& frame, uint8_t* out, int* length, int capacity) {
    if (frame.isKey && frame.isVideo) m_gopInfo.SetStaticTagTime(frame.cameraTime);
    StreamGopRecord change{};
    if (!m_gopInfo.TakeStaticTagRecord(&change)) return 1;
    const unsigned self = StaticId(this);
    uint8_t tag[kStaticTagBytes];
    int tagLength = sizeof tag;
    const uint32_t code = change.isStatic ? kStaticBecameCode : kStaticEndedCode;
    const uint32_t span = change.isStatic ? static_cast<uint32_t>(change.span) : 0;
    if (SetMediaPackageCmd(nullptr, 0, tag, &tagLength, 0, code, 0, span, change.keyStart,
                           static_cast<uint32_t>(change.tag), nullptr, change.keyTime, nullptr, 0) != 0) {
        SDK_LOG(8, "%x: serialize tag error.\n", self);
        return 0;
    }
    // The marker goes out first: the frame moves up behind it.
    if (*length < 0 || *length + tagLength > capacity) {
        SDK_LOG(8, "%x: serialize tag error.\n", self);
        return 0;
    }
    std::memmove(out + tagLength, out, static_cast<size_t>(*length));
    std::memcpy(out, tag, static_cast<size_t>(tagLength));
    *length += tagLength;
    m_gopInfo.MarkStaticTagSent();
    SDK_LOG(1, "%x:SEND static(starttime=%d)[%lld], bstatic=%d, id=%u, span=%d\n", self,
            static_cast<int>(change.keyStart), static_cast<long long>(change.keyTime), change.isStatic,
            static_cast<unsigned>(change.tag), static_cast<int>(span));
    return 1;
}

int RealStream::IsStaticScene() { return m_settings.On(SessionSettings::kStatic) ? m_gopInfo.IsStatic() : 0; }

int64_t RealStream::GetLastStaticTime() {
    if (!m_settings.On(SessionSettings::kStatic) || m_staticKeySpan <= 0) return 0;
    return m_gopInfo.GetLastStaticTime();
}

void RealStream::SetStaticStatus(int state) {
    if (m_settings.On(SessionSettings::kStatic)) m_gopInfo.SetStaticStatus(state);
}

int RealStream::CheckStaticByKey(int64_t timeMs, bool reset, int32_t out[3]) {
    if (timeMs == 0 || !out) return BROOK_ERR_BAD_ARG;
    m_records.CheckStaticByKey(timeMs, reset, m_settings.On(SessionSettings::kStatic), m_lastStaticKeySpan, out);
    return 0;
}

int RealStream::CheckSendIndexInfo(uint8_t* buffer, int size) {
    const int64_t now = Board::Clock::MonotonicMs();
    if (m_indexTryCount > 0 && now - m_indexTryTime < kIndexRetryMs) return 0;
    if (m_indexTryCount > kIndexMaxTries) {
        m_rawDataSave.DropHeadIndexInfo();
        m_indexTryCount = 0;
        m_indexTryTime = 0;
        return 0;
    }
    const int length = m_rawDataSave.CopyHeadIndexInfo(buffer, size);
    if (length <= 0) return 0;
    if (!Send(buffer, length)) {
        SDK_LOG(8, "%x: cannot send index info!\n", StaticId(this));
        return -1;
    }
    ++m_indexTryCount;
    m_indexTryTime = now;
    SDK_LOG(2, "try %d\n", m_indexTryCount);
    return 0;
}
