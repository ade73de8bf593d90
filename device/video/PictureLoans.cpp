#include "device/video/PictureLoans.h"

#include <new>

#include "plt/psdk_venc.h"
#include "src/stream/MediaPacket.h"

namespace Device {

struct CPictureLoans::Loan {
    std::shared_ptr<Account> account;
    psdk_video_stream_data frame;
};

CPictureLoans::CPictureLoans(int limit) : m_limit(limit), m_account(std::make_shared<Account>()) {}

Base::CPacket CPictureLoans::Lend(const psdk_video_stream_data& frame, int offset, int length) {
    // Only the channel thread lends: the count can only have dropped since.
    if (Out() >= m_limit || !frame.pack.pu8Addr || length <= 0) return Base::CPacket();
    Loan* loan = new (std::nothrow) Loan;
    if (!loan) return Base::CPacket();
    loan->account = m_account;
    psdk_frame_copy(&loan->frame, &frame);
    m_account->out.fetch_add(1, std::memory_order_acq_rel);
    Base::CPacket packet = Stream::CreateLentMediaPacket(loan->frame.pack.pu8Addr + offset, length, &GiveBack, loan);
    if (packet.Empty()) {
        m_account->out.fetch_sub(1, std::memory_order_acq_rel);
        delete loan;
    }
    return packet;
}

void CPictureLoans::GiveBack(void* owner) {
    Loan* loan = static_cast<Loan*>(owner);
    psdk_frame_return(&loan->frame);
    loan->account->out.fetch_sub(1, std::memory_order_acq_rel);
    delete loan;
}

}  // namespace Device
