// The cloud session's live thumbnail: the host keeps it up to date, the
// server asks for it (server command 51) and the send round sends it.
#include <cstdint>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/ConnectMgr.h"
#include "cloudstream/RealStream.h"
#include "cloudstream/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kPicturesThumbMax = 261632;
constexpr int kPicturesThumbBuffer = 262144;
constexpr int64_t kPicturesThumbGapMs = 6000;
constexpr int kPicturesTooBig = -5992;
constexpr uint32_t kPicturesTypePicture = 5;
constexpr uint32_t kPicturesThumbSeq = 180;
constexpr uint32_t kPicturesThumbSpan = 2;

unsigned PicturesId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int RealStream::SetThumbnail(const void* picture, int size) {
    if (size > kPicturesThumbMax) {
        SDK_LOG(8, "%p: thumb is too big,size=%d.\n", static_cast<void*>(this), size);
        return kPicturesTooBig;
    }
    if (!picture || size <= 0) return BROOK_ERR_BAD_ARG;
    std::lock_guard<std::mutex> lock(m_thumbLock);
    if (!m_bWrite || !m_bCanSendStream) return 0;
    if (m_thumbBuf.empty()) m_thumbBuf.resize(kPicturesThumbBuffer);
    const int64_t now = Board::Clock::WallMs();
    // A newer stored picture stays; a clock set back lets the new one in.
    if (m_thumbLen > 0 && now - m_thumbTime < kPicturesThumbGapMs && m_thumbTime < now) return 0;
    std::memcpy(m_thumbBuf.data(), picture, static_cast<size_t>(size));
    m_thumbLen = size;
    m_thumbTime = now;
    SDK_LOG(2, "%p, thum size:%d\n", static_cast<void*>(this), size);
    return 0;
}

int RealStream::GetThumbnail(void* buffer, int size) {
    std::lock_guard<std::mutex> lock(m_thumbLock);
    if (!buffer || m_thumbLen <= 0 || m_thumbLen > size) return 0;
    std::memcpy(buffer, m_thumbBuf.data(), static_cast<size_t>(m_thumbLen));
    return m_thumbLen;
}

int RealStream::SendLiveThumb(uint8_t* buffer, int capacity) {
    if (!m_bLiveThumbReq) return 0;
    const unsigned self = PicturesId(this);
    int length = capacity;
    std::string target;
    {
        std::lock_guard<std::mutex> lock(m_thumbLock);
        if (m_thumbLen <= 0) return 0;
        SDK_LOG(2, "%x:will send live thumb\n", self);
        target = m_liveThumbTarget;
        if (SetMediaPackageCmd(m_thumbBuf.data(), m_thumbLen, buffer, &length, kPicturesTypePicture, 0, 0,
                               kPicturesThumbSpan, 0, kPicturesThumbSeq, target.c_str(), m_thumbTime, nullptr,
                               0) != 0) {
            m_thumbLen = 0;
            SDK_LOG(8, "%p: serialize live thumbnail error.\n", static_cast<void*>(this));
            m_bLiveThumbReq = 0;
            SDK_LOG(2, "%x: send live thumb to %s with %d finish\n", self, target.c_str(), 0);
            return -1;
        }
    }
    const bool sent = length <= 0 || Send(buffer, length);
    m_bLiveThumbReq = 0;
    if (!sent) SDK_LOG(8, "%x: cannot send live thumb!\n", self);
    SDK_LOG(2, "%x: send live thumb to %s with %d finish\n", self, target.c_str(), length);
    return sent ? 0 : -1;
}
