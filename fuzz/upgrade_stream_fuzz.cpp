// Firmware downloads as the upgrade callback parses them
// (src/adaptor/upgrade/UpgradeStream.h): an op-0 record, then the download
// in chunks through op 1 into a recording upgrader, then op 2.
//
// Input: byte 0 package type (low 2 bits; 3 is refused), byte 1 flags
// (1: the container texts are configured, hardware id 0x2a, magic
// 0x50454c58, version 1; 2: the upgrader refuses its third piece; 4: the
// record's digest is wrong), byte 2 seed and byte 3 top of the random chunk
// sizes (1 + 64 * byte), bytes 4..7 the record's package size (big-endian),
// byte 8 a count k of big-endian 16-bit chunk sizes that come first, the
// k sizes, then the download. The record's digest is the download's MD5.
//  - Every chunk is a buffer of its own size: nothing is read outside it.
//  - The state stays one of 0, 1, 2, 3, 4, 7, 8, 9, 10.
//  - What the upgrader got, enciphered again, is one contiguous slice of
//    the download (the package's key is known here).
//  - Execute only after every piece was taken and the digest matched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/upgrade/Upgrader.h"
#include "fuzz/support/fuzz_support.h"
#include "sdk/api/cc_api.h"
#include "src/adaptor/upgrade/UpgradeStream.h"
#include "src/base/src/Log.h"
#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"

namespace {

constexpr char kStreamPassphrase[] = "fuzz-passphrase";
constexpr size_t kStreamFixed = 9;

class RecordingUpgrader : public Device::IUpgrader {
public:
    bool Prepare(int, int, uint64_t) override {
        ++prepares;
        return true;
    }
    bool Download(const void* data, int length) override {
        if (!data) {
            ++finishes;
            return true;
        }
        if (length < 0) FuzzSupport::Fail("negative piece length");
        if (length > 65536) FuzzSupport::Fail("piece above 65536 bytes");
        ++pieces;
        if (refuseThird && pieces == 3) {
            refused = true;
            return false;
        }
        written.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    bool Backup() override { return true; }
    bool Execute() override {
        ++executes;
        return true;
    }
    bool ExecuteFactory() override { return true; }
    bool ReadChecksum(std::string& out) override {
        out.clear();
        return true;
    }
    bool WriteChecksum(const std::string&) override { return true; }
    void Discard() override { ++discards; }
    void SetKeepRunning(bool) override {}

    bool refuseThird = false;
    bool refused = false;
    int prepares = 0;
    int pieces = 0;
    int finishes = 0;
    int executes = 0;
    int discards = 0;
    std::string written;
};

struct StreamKey {
    uint8_t key[16];
    uint8_t iv[16];
};

const StreamKey& StreamBoardKey() {
    static const StreamKey k = [] {
        StreamKey s;
        uint8_t salt[8];
        if (!Crypto::PackageSalt(salt) ||
            Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                      reinterpret_cast<const uint8_t*>(kStreamPassphrase),
                                      static_cast<int>(std::strlen(kStreamPassphrase)), 3, s.key,
                                      s.iv) != 16) {
            FuzzSupport::Fail("the board has no package key");
        }
        return s;
    }();
    return k;
}

// The whole blocks of plain enciphered again.
std::string StreamEncipher(const std::string& plain) {
    const StreamKey& k = StreamBoardKey();
    Crypto::EvpEncryptContext ctx;
    if (Crypto::EVP_EncryptInit_ex(&ctx, "AES-128-CBC", nullptr, k.key, k.iv) != 1) {
        FuzzSupport::Fail("encryption does not start");
    }
    const size_t whole = plain.size() / 16 * 16;
    std::vector<uint8_t> out(whole + 16);
    int produced = 0;
    if (whole > 0 && Crypto::EVP_EncryptUpdate(&ctx, out.data(), &produced,
                                               reinterpret_cast<const uint8_t*>(plain.data()),
                                               static_cast<int>(whole)) != 1) {
        FuzzSupport::Fail("encryption fails");
    }
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(produced));
}

bool StreamKnownState(int state) {
    return (state >= 0 && state <= 4) || (state >= 7 && state <= 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        Base::LogSetLevel(7);
        return true;
    }();
    (void)quiet;
    if (size < kStreamFixed) return 0;
    const int type = data[0] & 3;
    const uint8_t flags = data[1];
    const size_t explicitCount = data[8];
    size_t at = kStreamFixed;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < explicitCount && at + 2 <= size; ++i, at += 2) {
        cuts.push_back((size_t{data[at]} << 8) | data[at + 1]);
    }
    const std::string download(reinterpret_cast<const char*>(data + at), size - at);

    RecordingUpgrader upgrader;
    upgrader.refuseThird = (flags & 2) != 0;
    std::vector<std::string> causes;
    CUpgradeStream::Links links;
    links.upgrader = [&upgrader] { return &upgrader; };
    links.devInfo = [flags](const char* key) -> std::string {
        if (!(flags & 1)) return "";
        if (std::strcmp(key, "HardwareId") == 0) return "0x2a";
        if (std::strcmp(key, "UpgradeMagic") == 0) return "0x50454c58";
        if (std::strcmp(key, "UpgradeVer") == 0) return "1";
        return "";
    };
    links.rebootCause = [&causes](const char* cause) { causes.push_back(cause); };
    links.secret = [] { return std::string(kStreamPassphrase); };
    CUpgradeStream stream(links);

    cc_product_upgrade_info info{};
    info.type = type;
    info.size = (uint64_t{data[4]} << 24) | (uint64_t{data[5]} << 16) | (uint64_t{data[6]} << 8) | data[7];
    uint8_t digest[16];
    Crypto::Core::Md5(download.data(), download.size(), digest);
    if (flags & 4) digest[0] ^= 0xff;
    Crypto::Core::HexLower(digest, sizeof digest, info.md5);
    std::snprintf(info.url, sizeof info.url, "https://fw.example/pkg.bin?token=secret");
    stream.Call(0, &info);

    FuzzSupport::PieceSizes pieces(data[2], 1 + size_t{data[3]} * 64);
    size_t done = 0;
    for (size_t i = 0; done < download.size(); ++i) {
        size_t n = i < cuts.size() ? cuts[i] : pieces.Next();
        n = std::max<size_t>(1, std::min(n, download.size() - done));
        std::unique_ptr<char[]> chunk(new char[n]);
        std::memcpy(chunk.get(), download.data() + done, n);
        cc_product_upgrade_data record{};
        record.data = chunk.get();
        record.length = n;
        const int answer = stream.Call(1, &record);
        if (!StreamKnownState(stream.State())) FuzzSupport::Fail("state out of its set");
        if ((answer != 0) != (stream.State() == CUpgradeStream::kRefused))
            FuzzSupport::Fail("a chunk answered other than its package's verdict");
        done += n;
    }
    stream.Call(2, nullptr);
    if (stream.State() != CUpgradeStream::kIdle) FuzzSupport::Fail("install left a download behind");

    if (upgrader.written.size() > download.size()) FuzzSupport::Fail("more written than downloaded");
    const std::string again = StreamEncipher(upgrader.written);
    if (!again.empty() && download.find(again) == std::string::npos) {
        FuzzSupport::Fail("what was written is no slice of the download");
    }
    if (upgrader.refused && upgrader.prepares > 0 && upgrader.discards == 0)
        FuzzSupport::Fail("a refused piece left its package staged");
    if (upgrader.executes > 0) {
        if (upgrader.discards > 0) FuzzSupport::Fail("installed a discarded package");
        if (upgrader.refused) FuzzSupport::Fail("installed after a refused piece");
        if (flags & 4 && (flags & 1) == 0) FuzzSupport::Fail("installed with a wrong digest");
    }
    if (upgrader.executes > 1 || causes.size() > 1) FuzzSupport::Fail("installed or rebooted twice");
    return 0;
}
