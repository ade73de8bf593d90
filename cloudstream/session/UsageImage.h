// A session's queue of usage images: pictures the host delivers for a
// purpose the server named (or a failure code without a picture), waiting
// for the write thread to send them. At most three are held; a fourth
// drops the oldest. The host's thread queues, the write thread pops; both
// hold the queue's own lock for the change only (nothing is taken under
// it).
//
// Results: 0, or the library's codes (brook_stream.h) as given.
#pragma once

#include <deque>
#include <mutex>

#include "cloudstream/include/brook_stream.h"

class UsageImage {
   public:
    enum { kMaxQueued = 3 };
    // Answer codes of a record.
    enum Code { kAttached = 0, kUnsupported = 1, kBadRequest = 2, kNoPicture = 3, kTurnedOff = 4, kNoCopy = 5 };

    UsageImage() = default;
    ~UsageImage();
    UsageImage(const UsageImage&) = delete;
    UsageImage& operator=(const UsageImage&) = delete;

    // Checks the record and queues a copy (its picture copied only when the
    // code stays 0); a bad record is queued with its failure code and no
    // picture. 0, -5988 without a record.
    int OnUsageImage(const UsageImageRecord* record, bool sendingEnabled);
    // Moves the oldest record out (the caller frees it with FreeImage): 0,
    // or -1 when none is queued.
    int PopImage(UsageImageRecord* out);
    static void FreeImage(UsageImageRecord* record);
    void Clear();
    int Count();

   private:
    std::mutex m_lock;
    std::deque<UsageImageRecord> m_queue;
};
