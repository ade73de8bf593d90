#include "tests/support/coreprobe/coreprobe_play.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "private/mainprocess/audio/AudioPlay.h"
#include "private/mainprocess/audio/UrlPlay.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "tests/support/product_table_double/product_table_double.h"

int PlayRun(const std::vector<std::string>& args, Json::Value* out) {
    if (args.size() != 3) {
        (*out)["error"] = "usage: play URL TIMES TYPE";
        return 0;
    }
    TestSupport::ProductTableDouble product;
    cc_set_device(&product.table);
    const int times = std::atoi(args[1].c_str());
    const int type = std::atoi(args[2].c_str());
    // The speaker, its arbitration and the cache of the core's audio, made here.
    AudioPlay speaker(AudioPlay::ProductLinks());
    AudioArbiter arbiter(speaker);
    UrlAudioCache cache;
    UrlPlay::Links links;
    links.offer = [&](const char* data, int size, int playType) { return arbiter.Offer(data, size, playType); };
    links.stopType = [&](int flag, int playType) { arbiter.StopType(flag, playType); };
    links.cache = &cache;
    UrlPlay player(links);
    (*out)["result"] = StartPlay(&player, args[0].c_str(), times, type, 0);
    arbiter.StopType(1, type);
    // The play-out ends with the product's play stop; the limit only stops a hang.
    // A play that failed may have offered nothing: then nothing plays out.
    const bool played = (*out)["result"].asInt() == 0;
    auto stopped = [&] {
        for (const auto& op : product.Ops(TestSupport::kSlotAudio)) {
            if (op.first == 1) return true;
        }
        return !played;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stopped() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StopPlay(&player, 0);
    Json::Value ops(Json::arrayValue);
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (const TestSupport::ProductCall& call : product.Calls()) {
        if (call.slot != TestSupport::kSlotAudio) continue;
        Json::Value one(Json::arrayValue);
        one.append(call.op);
        one.append(static_cast<Json::Int64>(call.value));
        one.append(static_cast<Json::Int64>(call.atUs / 1000));
        ops.append(one);
        for (unsigned char c : call.record) {
            if (call.op != 2) break;
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
    }
    (*out)["ops"] = ops;
    (*out)["audio"] = hex;
    return 0;
}
