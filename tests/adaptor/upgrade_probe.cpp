// The product's upgrade callback as the camera core reaches it, for
// tests/adaptor/test_upgrade_stream.py: word 7 of a product table handed to
// the core, called through the core's wrappers, over the real upgrader on
// the board's update script and the board's device box, secret and salt.
// The clock is manual: waits end only when the driver advances it.
//
// Commands on standard input, one reply line each ("ok state=N"):
//   info TYPE SIZE MD5 URL     the core's device_upgrade_info ("-": empty)
//   rawinfo TYPE SIZE MD5 URL  the same record straight into word 7
//   feed FILE SIZES            the file in chunks of the comma-separated
//                              sizes (the rest in one), each a buffer of
//                              its own size, through device_upgrade_data
//   execute                    device_upgrade_execute, the clock pumped
//   fail                       device_upgrade_download_fail on a thread
//   advance US                 moves the manual clock
//   join                       pumps the clock until the failure call ended
//   negative                   device_upgrade_data with length -1
//   call OP                    device_upgrade_call5 / call6
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/upgrade/Upgrader.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "sdk/api/cc_api.h"
#include "src/adaptor/upgrade/UpgradeStream.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "tests/support/board_device_box.h"
#include "tests/support/clock_pumped.h"

namespace {

constexpr int64_t kProbePumpStepUs = 100 * 1000;
constexpr int64_t kProbePumpRealUs = 1000;

std::string ProbeText(const std::string& word) { return word == "-" ? std::string() : word; }

cc_product_upgrade_info ProbeInfo(std::istringstream& in) {
    long long type = 0;
    unsigned long long size = 0;
    std::string md5, url;
    in >> type >> size >> md5 >> url;
    cc_product_upgrade_info info{};
    info.type = static_cast<int32_t>(type);
    info.size = size;
    std::snprintf(info.md5, sizeof info.md5, "%s", ProbeText(md5).c_str());
    std::snprintf(info.url, sizeof info.url, "%s", ProbeText(url).c_str());
    return info;
}

void ProbeFeed(const std::string& path, const std::string& sizes) {
    std::ifstream file(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<size_t> cuts;
    std::istringstream list(sizes);
    for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) cuts.push_back(std::strtoull(item.c_str(), nullptr, 10));
    }
    size_t done = 0;
    for (size_t i = 0; done < data.size(); ++i) {
        size_t n = i < cuts.size() ? cuts[i] : data.size() - done;
        if (n == 0 || n > data.size() - done) n = data.size() - done;
        // A buffer of exactly the chunk: a read past it is caught.
        std::unique_ptr<char[]> chunk(new char[n]);
        std::memcpy(chunk.get(), data.data() + done, n);
        device_upgrade_data(chunk.get(), static_cast<int>(n));
        done += n;
    }
}

}  // namespace

int main() {
    Base::LogInit("/tmp", "camera.log");
    Base::LogSetLevel(0);
    Board::Clock::ManualScope clock;
    Device::CDeviceBox& box = TestSupport::UseBoardDeviceBox();
    // The probe starts no device services: the upgrader's stop is a line.
    Device::Internal::CUpgrader upgrader(Device::Internal::CUpgrader::Links{
        [&box](const std::string& relative) { return box.AppScript(relative); },
        [] { BASE_LOG(3, "probe: device services stop\n"); },
        [](const char* text) { BASE_LOG(3, "probe: work log %s\n", text); },
    });
    CUpgradeStream::Links links = CUpgradeStream::ProductLinks();
    links.upgrader = [&upgrader] { return &upgrader; };
    CUpgradeStream stream(links);
    Base::TestSeam<CUpgradeStream> seam(stream);

    cc_product_callbacks table{};
    table.cc_product_upgrade_cb = &cc_product_upgrade_cb;
    cc_set_device(&table);

    std::unique_ptr<std::thread> failing;
    std::atomic<bool> failDone{false};
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "info") {
            cc_product_upgrade_info info = ProbeInfo(in);
            std::string md5(info.md5), url(info.url);
            DeviceUpgradeRequest request{info.type, 0, info.size, md5.c_str(), url.c_str()};
            device_upgrade_info(&request);
        } else if (command == "rawinfo") {
            cc_product_upgrade_info info = ProbeInfo(in);
            cc_product_callbacks stored{};
            cc_get_device(&stored);
            if (stored.cc_product_upgrade_cb) stored.cc_product_upgrade_cb(0, &info);
        } else if (command == "feed") {
            std::string path, sizes;
            in >> path >> sizes;
            ProbeFeed(path, sizes);
        } else if (command == "execute") {
            TestSupport::ClockPumped([] { return device_upgrade_execute(); }, kProbePumpStepUs,
                                     kProbePumpRealUs);
        } else if (command == "fail") {
            failing.reset(new std::thread([&failDone] {
                device_upgrade_download_fail();
                failDone = true;
            }));
        } else if (command == "advance") {
            long long us = 0;
            in >> us;
            Board::Clock::Advance(us);
        } else if (command == "join") {
            while (failing && !failDone) {
                Board::Clock::Advance(kProbePumpStepUs);
                std::this_thread::sleep_for(std::chrono::microseconds(kProbePumpRealUs));
            }
            if (failing) failing->join();
            failing.reset();
        } else if (command == "negative") {
            static const char kProbeBytes[16] = {0};
            device_upgrade_data(kProbeBytes, -1);
        } else if (command == "call") {
            int op = 0;
            in >> op;
            if (op == 5) device_upgrade_call5(nullptr);
            if (op == 6) device_upgrade_call6();
        } else {
            std::printf("error unknown command %s\n", command.c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("ok state=%d\n", stream.State());
        std::fflush(stdout);
    }
    if (failing) failing->join();
    return 0;
}
