// The sound-level detector: the mean amplitude of each window of 30 samples
// as a percentage of full scale, and a hit when the level has just crossed
// the threshold and held for three windows (rising mode), or the reverse
// (falling mode).
//
// One thread runs Detect; the threshold may be changed from other threads.
#pragma once

#include <atomic>
#include <cstdint>

class AmAudioAlert {
public:
    // A new core for an ALSA format number (0 to 43) with a measurable width;
    // null otherwise. The threshold (percent) is stored unchanged.
    static AmAudioAlert* Create(int format, int threshold);
    static void Destroy(AmAudioAlert* core);
    virtual ~AmAudioAlert() = default;

    // 1 detects the start of a loud sound, 0 its end.
    void SetRising(int flag);
    // s in 1..99 sets threshold = 100 - s and gives 1; other values give 0
    // and change nothing.
    int SetSensitivity(int s);
    // 1 when a hit was found anywhere in the buffer, else 0. Only complete
    // windows are measured; the level history carries over between calls.
    int Detect(const void* data, int length);

    // Clears the level history and the long-term sums, stores the format
    // and threshold and takes the format's width (CheckFormat's result).
    int Reinit(int format, int threshold);
    // Takes the width of the stored format from the format table and sets
    // the full scale: 0, or -1 when the format has no width (above 43 the
    // width becomes -22).
    int CheckFormat();
    int GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
    int GetRising() const { return rising_; }
    int GetFormat() const { return format_; }
    // Picks a format from the short list of common ones (unsigned 8-bit,
    // A-law, mu-law, signed 16-bit LE/BE, float LE/BE, signed 32-bit LE/BE,
    // signed 24-bit in 3 bytes LE/BE, signed 24-bit in 4 bytes LE/BE): the
    // CheckFormat result, or -1 for an index outside 0..12.
    int SetFormatByIndex(int index);
    // Long-term level: each of four slots sums the magnitudes of 48000
    // measured samples, the slots taken in turn. 1 when the mean of a full
    // slot is at or above the threshold, 0 otherwise or for a bad slot.
    int LongTermLoud(int slot) const;

    // Stores a window level in the four-entry history.
    void PushLevel(int level);
    // Whether the history ending in the newest level is a hit.
    int IsHit() const;

    enum { kWindow = 30, kLongTermSamples = 48000 };

private:
    AmAudioAlert(int format, int threshold);
    void ResetHistory();

    std::atomic<int32_t> threshold_;
    int32_t rising_ = 0;
    int32_t width_ = 0;
    int32_t fullScale_ = 0;
    int32_t ring_[4] = {0, 0, 0, 0};
    int32_t write_ = 0;   // next slot of ring_, which is also the oldest level
    int32_t format_ = 0;
    int64_t longSums_[4] = {0, 0, 0, 0};
    int64_t longFull_[4] = {0, 0, 0, 0};  // completed sums
    int32_t longSlot_ = 0;
    int32_t longCount_ = 0;
};
