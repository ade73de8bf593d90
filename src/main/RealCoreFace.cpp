#include "src/main/RealCoreFace.h"

namespace Adaptor {

CoreFace RealCoreFace() {
    CoreFace core;
    core.get_version = &cc_api_get_version;
    core.init = &cc_api_init;
    core.start = &cc_api_start;
    core.stop = &cc_api_stop;
    core.set_callback = &cc_api_set_callback;
    core.set_device_info = &cc_api_set_device_info;
    core.set_device_feature = &cc_api_set_device_feature;
    core.set_product_define = &cc_api_set_product_define;
    core.get_device_status = &cc_api_get_device_status;
    core.send_frame = &cc_api_send_frame;
    core.set_thumbnail = &cc_api_set_thumbnail;
    core.set_event = &cc_api_set_event;
    core.start_register = &cc_api_start_register;
    core.qrcode_direct_register = &cc_api_qrcode_direct_register;
    core.direct_register = &cc_api_direct_register;
    core.stop_register = &cc_api_stop_register;
    core.set_log_level = &cc_api_set_log_level;
    core.reset_config = &cc_api_reset_config;
    core.set_pano_picture = &cc_api_set_pano_picture;
    core.set_static_status = &cc_api_set_static_status;
    core.start_stream = &cc_api_start_stream;
    core.stop_stream = &cc_api_stop_stream;
    core.get_dst_info = &cc_api_get_dst_info;
    return core;
}

}  // namespace Adaptor
