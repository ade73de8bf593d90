// The camera core as the adaptor sees it: one entry per flat function the
// adaptor calls, with the same arguments and results. The program hands in
// the core's own functions (Adaptor::RealCoreFace, made by the program's
// entry); tests hand in one that records. An entry left unset answers -1
// (no core) and leaves its outputs alone.
#pragma once

#include <cstdint>
#include <functional>

#include "sdk/api/cc_api.h"

namespace Adaptor {

struct CoreFace {
    std::function<int(char* buffer, int length)> get_version = [](char*, int) { return -1; };
    std::function<int(cc_init_param* param)> init = [](cc_init_param*) { return -1; };
    std::function<int()> start = [] { return -1; };
    std::function<int()> stop = [] { return -1; };
    std::function<int(const cc_product_callbacks* table)> set_callback = [](const cc_product_callbacks*) {
        return -1;
    };
    std::function<int(const cc_device_info* device, const cc_module_info* module)> set_device_info =
        [](const cc_device_info*, const cc_module_info*) { return -1; };
    std::function<int(int count, const int* ids)> set_device_feature = [](int, const int*) { return -1; };
    std::function<int(const int* ids, int count)> set_product_define = [](const int*, int) { return -1; };
    std::function<int(int* status)> get_device_status = [](int*) { return -1; };
    std::function<int(const cc_media_frame* frame, int mode)> send_frame = [](const cc_media_frame*, int) {
        return -1;
    };
    std::function<int(int channel, const void* jpeg, int length)> set_thumbnail = [](int, const void*, int) {
        return -1;
    };
    std::function<int(uint64_t time_ms, int type, int action, void* attribute)> set_event =
        [](uint64_t, int, int, void*) { return -1; };
    std::function<int(int mode)> start_register = [](int) { return -1; };
    std::function<int(const char* text)> qrcode_direct_register = [](const char*) { return -1; };
    std::function<int(cc_direct_register_info info)> direct_register = [](cc_direct_register_info) { return -1; };
    std::function<int()> stop_register = [] { return -1; };
    std::function<int(int level)> set_log_level = [](int) { return -1; };
    std::function<int()> reset_config = [] { return -1; };
    std::function<int(const void* picture, int length, int piece, int last_piece)> set_pano_picture =
        [](const void*, int, int, int) { return -1; };
    std::function<int(int status)> set_static_status = [](int) { return -1; };
    std::function<int()> start_stream = [] { return -1; };
    std::function<int()> stop_stream = [] { return -1; };
    std::function<int()> get_dst_info = [] { return -1; };
};

}  // namespace Adaptor
