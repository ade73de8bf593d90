#include "src/common/src/audioalert/AmAudioAlert.h"

#include <new>

#include "src/common/src/audioalert/adaptor.h"

namespace {

// The short list of SetFormatByIndex.
constexpr int kAlertIndexedFormats[] = {1, 21, 20, 2, 3, 14, 15, 10, 11, 32, 33, 6, 7};

int64_t AlertFullScale(int width) {
    return width >= 2 && width <= 32 ? (int64_t{1} << (width - 1)) - 1 : 0;
}

// One container as an unsigned value in host order.
inline uint32_t AlertReadSample(const uint8_t* p, int bytes, bool bigEndian) {
    uint32_t v = 0;
    if (bigEndian) {
        for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    } else {
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    }
    return v;
}

}  // namespace

AmAudioAlert::AmAudioAlert(int format, int threshold) : threshold_(threshold), format_(format) {}

AmAudioAlert* AmAudioAlert::Create(int format, int threshold) {
    // Numbers outside the table have no width either.
    if (AudioAlert::FormatPhysicalWidth(format) <= 0) return nullptr;
    auto* core = new (std::nothrow) AmAudioAlert(format, threshold);
    if (core) core->CheckFormat();
    return core;
}

void AmAudioAlert::Destroy(AmAudioAlert* core) { delete core; }

void AmAudioAlert::SetRising(int flag) { rising_ = flag; }

int AmAudioAlert::SetSensitivity(int s) {
    if (s < 1 || s > 99) return 0;
    threshold_.store(100 - s, std::memory_order_relaxed);
    return 1;
}

void AmAudioAlert::ResetHistory() {
    for (int i = 0; i < 4; ++i) {
        ring_[i] = 0;
        longSums_[i] = 0;
        longFull_[i] = 0;
    }
    write_ = 0;
    longSlot_ = 0;
    longCount_ = 0;
}

int AmAudioAlert::Reinit(int format, int threshold) {
    ResetHistory();
    format_ = format;
    threshold_.store(threshold, std::memory_order_relaxed);
    return CheckFormat();
}

int AmAudioAlert::CheckFormat() {
    // kNoWidth for numbers outside the table, and then no full scale.
    width_ = AudioAlert::FormatPhysicalWidth(format_);
    fullScale_ = static_cast<int32_t>(AlertFullScale(width_));
    return width_ > 0 ? 0 : -1;
}

int AmAudioAlert::SetFormatByIndex(int index) {
    if (index < 0 || index >= static_cast<int>(sizeof(kAlertIndexedFormats) / sizeof(int))) {
        return -1;
    }
    format_ = kAlertIndexedFormats[index];
    return CheckFormat();
}

int AmAudioAlert::LongTermLoud(int slot) const {
    if (slot < 0 || slot > 3 || fullScale_ <= 0) return 0;
    int64_t level = longFull_[slot] / kLongTermSamples * 100 / fullScale_;
    return level >= threshold_.load(std::memory_order_relaxed) ? 1 : 0;
}

void AmAudioAlert::PushLevel(int level) {
    ring_[write_] = level;
    write_ = (write_ + 1) & 3;
}

int AmAudioAlert::IsHit() const {
    // Oldest first: L(-3), L(-2), L(-1), L(0). The ring always holds four
    // levels (zeros before the first pushes), so the next write position
    // is the oldest.
    const int32_t t = threshold_.load(std::memory_order_relaxed);
    const int32_t l3 = ring_[write_];
    const int32_t l2 = ring_[(write_ + 1) & 3];
    const int32_t l1 = ring_[(write_ + 2) & 3];
    const int32_t l0 = ring_[(write_ + 3) & 3];
    if (rising_) return l0 >= t && l1 >= t && l2 >= t && l3 < t;
    return l0 < t && l1 < t && l2 < t && l3 >= t;
}

int AmAudioAlert::Detect(const void* data, int length) {
    int bytes;
    switch (width_) {
    case 8: bytes = 1; break;
    case 16: bytes = 2; break;
    case 24: bytes = 3; break;
    case 32: bytes = 4; break;
    default: return 0;
    }
    if (!data || length <= 0 || fullScale_ <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    const int count = length / bytes;
    const bool bigEndian = AudioAlert::FormatBigEndian(format_) == 1;
    const uint32_t silence = AudioAlert::FormatSilence(format_);
    const int shift = 32 - width_;
    int hit = 0;
    int64_t sum = 0;  // 30 samples of up to 2^31 each
    int inWindow = 0;
    const int measured = count - count % kWindow;
    for (int i = 0; i < measured; ++i, p += bytes) {
        // Relative to silence, as a signed value of the container's width.
        uint32_t v = AlertReadSample(p, bytes, bigEndian) ^ silence;
        int64_t s = static_cast<int32_t>(v << shift) >> shift;
        int64_t magnitude = s < 0 ? -s : s;
        sum += magnitude;
        longSums_[longSlot_] += magnitude;
        if (++longCount_ == kLongTermSamples) {
            longFull_[longSlot_] = longSums_[longSlot_];
            longSlot_ = (longSlot_ + 1) & 3;
            longSums_[longSlot_] = 0;
            longCount_ = 0;
        }
        if (++inWindow == kWindow) {
            PushLevel(static_cast<int>(sum / kWindow * 100 / fullScale_));
            if (IsHit()) hit = 1;
            sum = 0;
            inWindow = 0;
        }
    }
    return hit;
}
