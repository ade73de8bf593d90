// The queue of face-recognition results (face id, person, JPEG) between the
// camera core and the cloud session's sending loop: at most 20, the oldest
// dropped. Results 0 / -1.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// A result as the camera core reports it.
struct FaceRecogInfo {
    char faceId[64];  // NUL-terminated
    char person[64];  // NUL-terminated
    const uint8_t* jpeg;
    int32_t jpegLength;
    int32_t status;  // 4: recognised without picture
};

struct FaceRecogEvent {
    int64_t time = 0;  // ms
    char faceId[64] = {};
    char person[64] = {};
    std::vector<uint8_t> jpeg;  // empty: none
    int32_t status = 0;
};

class FaceRecog {
   public:
    enum { kMaxEvents = 20, kStatusWithoutPicture = 4 };

    // Queues a copy; time 0 or negative: stamped with the wall clock (ms).
    // Always 0: a result without input or usable picture is only logged.
    int OnFaceRecogEvent(const FaceRecogInfo* info, int64_t timeMs);
    // 0 with the oldest record (its JPEG passes to the caller); -1 when empty.
    int PopEvent(FaceRecogEvent* out);
    bool IsEmpty();
    void Clear();
    static void FreeEventPicture(FaceRecogEvent* event);

   private:
    std::mutex m_lock;
    std::deque<FaceRecogEvent> m_events;
};
