// People outlines drawn by the body detector on a stream's overlay.
#include <algorithm>
#include <cstring>

#include "device/video/VideoEncoder.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_pixel.h"
#include "src/base/src/Log.h"

namespace Device {
namespace {

constexpr int kPeopleLayer = 0;
constexpr uint32_t kPeopleOutlineColor = 2;
constexpr uint32_t kPeopleClearColor = 0;

bool PeopleRects(int channel, const int (*rects)[4], int count, uint32_t type, uint32_t color) {
    if (!rects || count <= 0) return true;
    psdk_osd_item items[2];
    const int n = std::min(count, 2);
    for (int i = 0; i < n; ++i) {
        psdk_osd_item& item = items[i];
        std::memset(&item, 0, sizeof(item));
        item.type = type;
        item.halign = 0;
        item.valign = 0;
        item.pos_mode = 1;
        item.x = rects[i][0];
        item.y = rects[i][1];
        item.rect.color = color;
        item.rect.size_mode = 1;
        item.rect.width = rects[i][2];
        item.rect.height = rects[i][3];
    }
    return psdk_osd_update_ex(CVideoManager::EncoderStream(channel), kPeopleLayer, items, n) == 0;
}

}  // namespace

bool CVideoEncoder::PdRectOSDOn(int channel) {
    int width = 0, height = 0;
    if (!ChannelPictureSize(channel, &width, &height)) return false;
    BASE_LOG(3, "people detect rect osd on, id[%d]\n", channel);
    psdk_osd_attr attr{};
    attr.format = PSDK_PIXEL_FORMAT_I8;
    attr.base.width = width;
    attr.base.height = height;
    psdk_osd_create(CVideoManager::EncoderStream(channel), kPeopleLayer, &attr);
    return true;
}

bool CVideoEncoder::PdRectOSDOff(int channel) {
    BASE_LOG(3, "people detect rect osd off, id[%d]\n", channel);
    return psdk_osd_destroy(CVideoManager::EncoderStream(channel), kPeopleLayer) == 0;
}

bool CVideoEncoder::PdRectOSDDraw(int channel, const int (*rects)[4], int count) {
    return PeopleRects(channel, rects, count, PSDK_OSD_ITEM_OUTLINE, kPeopleOutlineColor);
}

bool CVideoEncoder::PdRectOSDClear(int channel, const int (*rects)[4], int count) {
    BASE_LOG(3, "people detect rect osd clear, id[%d]\n", channel);
    return PeopleRects(channel, rects, count, PSDK_OSD_ITEM_FILL, kPeopleClearColor);
}

}  // namespace Device
