// Encoded pictures lent to the media road without a copy: the packet a
// channel puts into its stream source carries the encoder's own output
// buffer, and the holder that drops the packet last gives the picture back
// to the encoder.
//
// A picture lent holds its room in the encoder's output, so only `limit`
// pictures of a channel are out at once; beyond that the channel copies
// (Lend answers an empty packet) and the encoder keeps room for new
// pictures whatever the consumers hold. The count outlives the lender:
// a picture may come back after the channel, its manager or the platform
// have gone.
#pragma once

#include <atomic>
#include <memory>

#include "src/base/src/Packet.h"

struct psdk_video_stream_data;

namespace Device {

class CPictureLoans {
   public:
    explicit CPictureLoans(int limit);

    // A media packet (record zeroed, data range the picture) over the
    // frame's data from `offset`, `length` bytes; the frame now belongs to
    // the packet. Empty when `limit` pictures are out or no memory is left:
    // the frame stays the caller's to release.
    Base::CPacket Lend(const psdk_video_stream_data& frame, int offset, int length);
    // Pictures lent and not given back yet.
    int Out() const { return m_account->out.load(std::memory_order_acquire); }

   private:
    struct Account {
        std::atomic<int> out{0};
    };
    struct Loan;
    static void GiveBack(void* loan);

    const int m_limit;
    const std::shared_ptr<Account> m_account;
};

}  // namespace Device
