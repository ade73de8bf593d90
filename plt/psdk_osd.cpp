#include "plt/psdk_osd.h"

#include <pthread.h>

#include <new>
#include <vector>

#include "plt/psdk_context.h"
#include "plt/psdk_log.h"
#include "plt/psdk_osd_source.h"
#include "plt/psdk_rgn.h"
#include "sim/mi/mi_rgn.h"

struct psdk_osd_layer {
    int handle = -1;
    int mod = 0;  // region-unit module of the source
    int pic_width = 0;
    int pic_height = 0;
    psdk_osd_attr attr{};  // resolved placement in attr.base, pixels
    struct Drawn {
        uint32_t type;
        psdk_rect rect;
    };
    // What the last update drew, erased before the next one.
    std::vector<Drawn> drawn;
};

namespace {

psdk_video_stream& OsdEntry(int stream) { return g_psdk_context->video.streams[stream]; }

class OsdStreamLock {
public:
    explicit OsdStreamLock(psdk_video_stream& e) : lock_(&e.lock) { pthread_mutex_lock(lock_); }
    ~OsdStreamLock() { pthread_mutex_unlock(lock_); }
    OsdStreamLock(const OsdStreamLock&) = delete;
    OsdStreamLock& operator=(const OsdStreamLock&) = delete;

private:
    pthread_mutex_t* lock_;
};

bool OsdLayerUsable(int stream, int layer) {
    if (stream < 0 || stream >= PSDK_STREAM_COUNT || layer < 0 || layer >= PSDK_OSD_LAYERS) return false;
    const psdk_video_stream& e = OsdEntry(stream);
    return e.osd_enabled && e.osd_layer_flags[layer];
}

psdk_anchor OsdAnchor(int32_t halign, int32_t valign, uint8_t mode, int32_t x, int32_t y) {
    return psdk_anchor{halign, valign, mode != 0, x, y};
}

psdk_rect OsdRect(const psdk_placed& p) {
    return psdk_rect{static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y), static_cast<uint32_t>(p.width),
                     static_cast<uint32_t>(p.height)};
}

// Outlines grow with the picture so they stay visible after scaling.
uint32_t OsdThickness(int picWidth) {
    if (picWidth > 1280) return 6;
    if (picWidth <= 640) return 2;
    return 4;
}

// The first variant whose minimum width is set and not above the width.
template <typename Variants>
int OsdVariant(const Variants& variants, int picWidth) {
    for (int i = 0; i < 3; ++i) {
        int32_t min = variants[i].min_width;
        if (min != 0 && min <= picWidth) return i;
    }
    return -1;
}

void OsdDrawFile(const psdk_canvas& canvas, psdk_osd_layer& l, const psdk_osd_item& item) {
    int v = OsdVariant(item.file.variants, l.pic_width);
    if (v < 0) return;
    char path[257] = {};
    for (int i = 0; i < 256 && item.file.variants[v].path[i]; ++i) path[i] = item.file.variants[v].path[i];
    psdk_bitmap* bitmap = nullptr;
    if (psdk_bitmap_open(&bitmap, path) != 0) return;
    PSDK_INFO("bitmap info: format(%d), res(%dx%d)\n", bitmap->info.format, bitmap->info.width, bitmap->info.height);
    psdk_rect rect =
        OsdRect(psdk_place(l.attr.base.width, l.attr.base.height,
                           OsdAnchor(item.halign, item.valign, item.pos_mode, item.x, item.y),
                           psdk_size{false, bitmap->info.width, bitmap->info.height}));
    int rc = item.type == PSDK_OSD_ITEM_BITMAP_MASK
                 ? _rgn_draw_bitmap_alpha(&canvas, bitmap, &rect, item.file.color, item.file.alpha)
                 : _rgn_draw_bitmap(&canvas, bitmap, &rect, item.file.color, item.file.alpha);
    psdk_bitmap_close(bitmap);
    if (rc == 0) l.drawn.push_back({item.type, rect});
}

void OsdDrawMemory(const psdk_canvas& canvas, psdk_osd_layer& l, const psdk_osd_item& item) {
    int v = OsdVariant(item.memory.variants, l.pic_width);
    if (v < 0 || !item.memory.variants[v].pixels) return;
    const auto& var = item.memory.variants[v];
    psdk_rect rect = OsdRect(psdk_place(l.attr.base.width, l.attr.base.height,
                                        OsdAnchor(item.halign, item.valign, item.pos_mode, item.x, item.y),
                                        psdk_size{false, var.width, var.height}));
    // Placement may have narrowed the box; the source keeps its own width.
    if (rgn_copy_bitmap(&canvas, &rect, var.pixels, static_cast<uint32_t>(var.width)) == 0) {
        l.drawn.push_back({item.type, rect});
    }
}

// Draws the items in order; an unknown type ends the list.
void OsdDrawItems(const psdk_canvas& canvas, psdk_osd_layer& l, const psdk_osd_item* items, int count) {
    for (int i = 0; i < count; ++i) {
        const psdk_osd_item& item = items[i];
        if (item.type <= PSDK_OSD_ITEM_FILL) {
            psdk_rect rect = OsdRect(
                psdk_place(l.attr.base.width, l.attr.base.height,
                           OsdAnchor(item.halign, item.valign, item.pos_mode, item.x, item.y),
                           psdk_size{item.rect.size_mode != 0, item.rect.width, item.rect.height}));
            int rc = item.type == PSDK_OSD_ITEM_FILL
                         ? rgn_fill_rect(&canvas, &rect, item.rect.color)
                         : rgn_draw_rect(&canvas, &rect, item.rect.color, OsdThickness(l.pic_width));
            if (rc == 0) l.drawn.push_back({item.type, rect});
        } else if (item.type <= PSDK_OSD_ITEM_BITMAP_MASK) {
            OsdDrawFile(canvas, l, item);
        } else if (item.type == PSDK_OSD_ITEM_MEMORY) {
            OsdDrawMemory(canvas, l, item);
        } else {
            break;
        }
    }
}

}  // namespace

int psdk_osd_init() { return 0; }

int psdk_osd_create(int stream, int layer, const psdk_osd_attr* attr) {
    if (!attr || !OsdLayerUsable(stream, layer)) return -1;
    psdk_video_stream& e = OsdEntry(stream);
    {
        // An occupied slot keeps its layer: a second region would leak it.
        OsdStreamLock lock(e);
        if (e.osd_layers[layer]) return -1;
    }
    auto* l = new (std::nothrow) psdk_osd_layer();
    if (!l) return -1;
    MI_S32 rc = psdk_osd_source_size(e, &l->pic_width, &l->pic_height, &l->mod);
    if (rc != MI_SUCCESS) {
        PSDK_SOURCE_SIZE_ERROR(e, rc);
        delete l;
        return -1;
    }
    l->attr = *attr;
    psdk_osd_place place = attr->base;
    for (const auto& r : attr->res) {
        if (r.min_width != 0 && r.min_width <= static_cast<uint32_t>(l->pic_width)) {
            place = r.place;
            break;
        }
    }
    psdk_size size{place.size_mode != 0, place.width, place.height};
    if (size.width == 0) size.width = size.relative ? 10000 : l->pic_width;
    if (size.height == 0) size.height = size.relative ? 10000 : l->pic_height;
    psdk_placed p = psdk_place(l->pic_width, l->pic_height,
                               OsdAnchor(place.halign, place.valign, place.pos_mode, place.x, place.y), size);
    l->attr.base = psdk_osd_place{};
    l->attr.base.x = p.x;
    l->attr.base.y = p.y;
    l->attr.base.width = p.width;
    l->attr.base.height = p.height;
    int handle = stream * PSDK_OSD_LAYERS + layer;
    OsdStreamLock lock(e);
    if (e.osd_layers[layer]) {
        delete l;
        return -1;
    }
    rgn_create(handle, E_MI_RGN_TYPE_OSD, p.width, p.height, psdk_rgn_format(static_cast<int>(attr->format)));
    rgn_attach(handle, l->mod, e.src_dev, e.src_chn, e.src_port, p.x, p.y, layer);
    l->handle = handle;
    e.osd_layers[layer] = l;
    return 0;
}

int psdk_osd_destroy(int stream, int layer) {
    if (stream < 0 || stream >= PSDK_STREAM_COUNT || layer < 0 || layer >= PSDK_OSD_LAYERS) return -1;
    psdk_video_stream& e = OsdEntry(stream);
    psdk_osd_layer* l = nullptr;
    {
        OsdStreamLock lock(e);
        l = e.osd_layers[layer];
        if (!l) return -1;
        if (l->handle >= 0) {
            rgn_detach(l->handle, l->mod, e.src_dev, e.src_chn, e.src_port);
            rgn_destroy(l->handle);
        }
        e.osd_layers[layer] = nullptr;
    }
    delete l;
    return 0;
}

int psdk_osd_update_ex(int stream, int layer, const psdk_osd_item* items, int count) {
    if (!OsdLayerUsable(stream, layer)) return -1;
    psdk_video_stream& e = OsdEntry(stream);
    OsdStreamLock lock(e);
    psdk_osd_layer* l = e.osd_layers[layer];
    if (!l || l->handle < 0) return -1;
    psdk_canvas canvas{};
    if (rgn_getcanvas(l->handle, &canvas) != 0) return -1;
    for (auto& d : l->drawn) rgn_clear_rect(&canvas, &d.rect);
    l->drawn.clear();
    if (items && count > 0) OsdDrawItems(canvas, *l, items, count);
    rgn_updatecanvas(l->handle);
    return 0;
}

int psdk_osd_show_ex(int stream, int layer, int show) {
    PSDK_INFO("id: %d, layer: %d, show: %d\n", stream, layer, show);
    if (!OsdLayerUsable(stream, layer)) return -1;
    psdk_video_stream& e = OsdEntry(stream);
    OsdStreamLock lock(e);
    psdk_osd_layer* l = e.osd_layers[layer];
    if (!l || l->handle < 0) return -1;
    rgn_show(l->handle, l->mod, e.src_dev, e.src_chn, e.src_port, show);
    return 0;
}

int psdk_osd_create_all(int layer, const psdk_osd_attr* attr) {
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (psdk_osd_create(s, layer, attr) != 0) return -1;
    }
    return 0;
}

int psdk_osd_destroy_all(int layer) {
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (psdk_osd_destroy(s, layer) != 0) return -1;
    }
    return 0;
}

int psdk_osd_update_all(int layer, const psdk_osd_item* items, int count) {
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (psdk_osd_update_ex(s, layer, items, count) != 0) return -1;
    }
    return 0;
}

int psdk_osd_show_all(int layer, int show) {
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (psdk_osd_show_ex(s, layer, show) != 0) return -1;
    }
    return 0;
}

int psdk_osd_source_size(const psdk_video_stream& e, int* width, int* height, int* mod) {
    if (e.src_mod == E_MI_MODULE_ID_DIVP) {
        MI_DIVP_OutputPortAttr_t attr{};
        MI_S32 rc = MI_DIVP_GetOutputPortAttr(e.src_chn, &attr);
        if (rc != MI_SUCCESS) return rc;
        *width = static_cast<int>(attr.u32Width);
        *height = static_cast<int>(attr.u32Height);
        *mod = E_MI_RGN_MODID_DIVP;
        return MI_SUCCESS;
    }
    MI_VPE_PortMode_t mode{};
    MI_S32 rc = MI_VPE_GetPortMode(e.src_chn, e.src_port, &mode);
    if (rc != MI_SUCCESS) return rc;
    *width = mode.u16Width;
    *height = mode.u16Height;
    *mod = E_MI_RGN_MODID_VPE;
    return MI_SUCCESS;
}
