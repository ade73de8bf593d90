#include "libjingle/ice/channel/transport_channel.h"

namespace RIVU2D {

std::string transportChannel::toString() const {
    std::string text = "Channel[";
    text += readable() ? "R" : "_";
    text += writable() ? "W" : "_";
    text += "]";
    return text;
}

void transportChannel::setReadable(bool readable) {
    if (m_readable.exchange(readable) != readable) signalStateChange(this, true);
}

void transportChannel::setWritable(bool writable) {
    if (m_writable.exchange(writable) != writable) signalStateChange(this, false);
}

}  // namespace RIVU2D
