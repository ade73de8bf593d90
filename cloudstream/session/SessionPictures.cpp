#include "cloudstream/session/SessionPictures.h"

#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "cloudstream/include/brook_stream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kPicturesThumbMax = 261632;
constexpr int kPicturesThumbBuffer = 262144;
constexpr int64_t kPicturesThumbGapMs = 6000;
constexpr int kPicturesTooBig = -5992;
constexpr uint32_t kPicturesTypePicture = 5;
constexpr uint32_t kPicturesThumbSeq = 180;
constexpr uint32_t kPicturesThumbSpan = 2;

unsigned PicturesSessionId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int SessionPictures::SetThumbnail(const void* picture, int size, bool accepting) {
    if (size > kPicturesThumbMax) {
        SDK_LOG(8, "%p: thumb is too big,size=%d.\n", m_session, size);
        return kPicturesTooBig;
    }
    if (!picture || size <= 0) return BROOK_ERR_BAD_ARG;
    if (!accepting) return 0;
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_thumbBuf.empty()) m_thumbBuf.resize(kPicturesThumbBuffer);
    const int64_t now = Board::Clock::WallMs();
    // A newer stored picture stays; a clock set back lets the new one in.
    if (m_thumbLen > 0 && now - m_thumbTime < kPicturesThumbGapMs && m_thumbTime < now) return 0;
    std::memcpy(m_thumbBuf.data(), picture, static_cast<size_t>(size));
    m_thumbLen = size;
    m_thumbTime = now;
    SDK_LOG(2, "%p, thum size:%d\n", m_session, size);
    return 0;
}

int SessionPictures::GetThumbnail(void* buffer, int size) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (!buffer || m_thumbLen <= 0 || m_thumbLen > size) return 0;
    std::memcpy(buffer, m_thumbBuf.data(), static_cast<size_t>(m_thumbLen));
    return m_thumbLen;
}

void SessionPictures::DropThumbnail() {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_thumbLen = 0;
}

void SessionPictures::RequestLiveThumb(const char* client) {
    {
        std::lock_guard<RankedMutex> lock(m_lock);
        if (client) m_liveThumbTarget = client;
        SDK_LOG(2, "recv server cmd to get thumbnail,clientid:%s\n", m_liveThumbTarget.c_str());
    }
    m_bLiveThumbReq = 1;
}

int SessionPictures::BuildLiveThumb(uint8_t* out, int* length, std::string* target) {
    const unsigned self = PicturesSessionId(m_session);
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_thumbLen <= 0) return 0;
    SDK_LOG(2, "%x:will send live thumb\n", self);
    *target = m_liveThumbTarget;
    if (SetMediaPackageCmd(m_thumbBuf.data(), m_thumbLen, out, length, kPicturesTypePicture, 0, 0,
                           kPicturesThumbSpan, 0, kPicturesThumbSeq, target->c_str(), m_thumbTime, nullptr,
                           0) == 0) {
        return 1;
    }
    m_thumbLen = 0;
    SDK_LOG(8, "%p: serialize live thumbnail error.\n", m_session);
    m_bLiveThumbReq = 0;
    SDK_LOG(2, "%x: send live thumb to %s with %d finish\n", self, target->c_str(), 0);
    return -1;
}

void SessionPictures::OnPictureResponse(const ServerCmd& cmd) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (cmd.has_tipsid) m_pictureErrorCode = static_cast<int>(cmd.tipsid);
    if (cmd.content) m_pictureId = cmd.content;
    if (cmd.has_cmdid) m_pictureCmdId = static_cast<int>(cmd.cmdid);
    SDK_LOG(2, "picture event response received,error_code(%d),picture_id(%s),cmd_id(%d)\n", m_pictureErrorCode,
            m_pictureId.c_str(), m_pictureCmdId);
    m_bPictureResponse = true;
}

bool SessionPictures::PictureResponse(int* errorCode, std::string* pictureId, int* cmdId) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (errorCode) *errorCode = m_pictureErrorCode;
    if (pictureId) *pictureId = m_pictureId;
    if (cmdId) *cmdId = m_pictureCmdId;
    return m_bPictureResponse;
}
