// The session's live thumbnail and the server's answer to a picture event.
// The host's threads store thumbnails; the server asks for the live one
// (server command 51) and the write thread ("REAL_WRITPROC") encodes and
// sends it in its round; the write thread also keeps the picture answer
// (server command 43) the host reads. The lock is a leaf: it is held only
// over this object's own fields and the encoding of a packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/session/SessionLock.h"

class SessionPictures {
   public:
    // session: the owning session, named in log lines.
    explicit SessionPictures(const void* session) : m_session(session) {}

    // 0 stored, or kept out while not accepting or within 6 s of the stored
    // one; -5992 above 261632 bytes.
    int SetThumbnail(const void* picture, int size, bool accepting);
    // Copies the stored thumbnail when it fits; its length, else 0.
    int GetThumbnail(void* buffer, int size);
    void DropThumbnail();

    // Server command 51: the client the live thumbnail goes to.
    void RequestLiveThumb(const char* client);
    bool LiveThumbRequested() const { return m_bLiveThumbReq != 0; }
    // The requested thumbnail as a picture packet into out (*length:
    // capacity in, bytes out) and its client into target: 1 built, 0
    // nothing stored, -1 encoding failed (the request is dropped).
    int BuildLiveThumb(uint8_t* out, int* length, std::string* target);
    void EndLiveThumbRequest() { m_bLiveThumbReq = 0; }

    void OnPictureResponse(const ServerCmd& cmd);
    // True once an answer came; its fields into whatever is given.
    bool PictureResponse(int* errorCode, std::string* pictureId, int* cmdId);

   private:
    const void* m_session;
    RankedMutex m_lock{SessionLockRank::kPictures, "pictures"};
    std::vector<uint8_t> m_thumbBuf;
    int m_thumbLen = 0;
    int64_t m_thumbTime = 0;  // wall ms
    std::string m_liveThumbTarget;
    std::atomic<uint8_t> m_bLiveThumbReq{0};
    int m_pictureErrorCode = 0;
    std::string m_pictureId;
    int m_pictureCmdId = 0;
    bool m_bPictureResponse = false;
};
