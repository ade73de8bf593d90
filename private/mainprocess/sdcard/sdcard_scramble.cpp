#include "private/mainprocess/sdcard/sdcard_scramble.h"

#include <cstring>

#include "private/mainprocess/device/DeviceInfo.h"

void SDCardScramble(uint8_t* buffer, size_t length, const char* key, size_t* index) {
    if (!buffer || !key || !index) return;
    const size_t keyLength = std::strlen(key);
    if (keyLength == 0) return;
    size_t j = *index % keyLength;
    for (size_t block = 0; block + kSDCardScrambleBlock <= length; block += kSDCardScrambleBlock) {
        size_t p = static_cast<uint8_t>(key[j]) & 0x3F;
        if (p == 0) p = 1;  // the byte before must exist inside the block
        buffer[block + p] ^= buffer[block + p - 1];
        j = (j + 1) % keyLength;
    }
    *index = j;
}

void SDCardScramblePayload(uint8_t* buffer, size_t length) {
    // The index lives in this call: concurrent readers and the writer never
    // share one.
    size_t index = 0;
    SDCardScramble(buffer, length, info_get_device_mac(), &index);
}
