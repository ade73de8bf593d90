#include "tests/support/coreprobe/coreprobe_qr.h"

#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/QrcodeParse.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

struct QrProbeFields {
    char ssid[kSetupSsidSize] = {};
    char password[kSetupPasswordSize] = {};
    int32_t mode = -7;
    char user[kSetupUserSize] = {};
    char code[kSetupCodeSize] = {};
    char locale[kSetupLocaleSize] = {};
    char shortPk[kSetupShortPkSize] = {};
    char userKey[kSetupUserKeySize] = {};
    char language = 0;
    int32_t versioned = -1;

    Json::Value Json(int ret) const {
        Json::Value v;
        v["result"] = ret;
        v["ssid"] = ssid;
        v["password"] = password;
        v["mode"] = mode;
        v["user"] = user;
        v["code"] = code;
        v["locale"] = locale;
        v["short_pk"] = shortPk;
        v["user_key"] = userKey;
        v["language"] = std::string(language ? 1 : 0, language);
        v["versioned"] = versioned;
        return v;
    }
};

}  // namespace

int QrRun(const std::vector<std::string>& args, Json::Value* out) {
    TestSupport::ProductTableDouble product;
    cc_set_device(&product.table);
    // Split codes are kept between scans.
    QrcodeParts parts;
    if (args.size() == 2 && args[0] == "scan") {
        Json::Value texts;
        if (!JsonParseText(args[1], &texts) || !texts.isArray()) {
            (*out)["error"] = "qr scan '[\"text\", ...]'";
            return 0;
        }
        for (const Json::Value& text : texts) {
            QrProbeFields f;
            const int ret =
                DoScanQrcodeData(parts, text.asCString(), f.ssid, f.password, &f.mode, f.user, f.code,
                                 f.locale, f.shortPk, f.userKey, &f.language, &f.versioned);
            (*out)["scans"].append(f.Json(ret));
        }
    } else if (args.size() == 2 && args[0] == "direct") {
        QrProbeFields f;
        const int ret = GetDecodeQrcodeInfo(args[1].c_str(), f.ssid, f.password, &f.mode, f.user,
                                            f.code, f.locale, f.shortPk);
        (*out)["direct"] = f.Json(ret);
        (*out)["null"] = GetDecodeQrcodeInfo(nullptr, f.ssid, f.password, &f.mode, f.user, f.code,
                                             f.locale, f.shortPk);
    } else {
        (*out)["error"] = "qr scan '[..]' | qr direct TEXT";
        return 0;
    }
    for (const auto& op : product.Ops(TestSupport::kSlotDevice)) (*out)["ops"].append(op.first);
    cc_product_callbacks empty{};
    cc_set_device(&empty);
    return 0;
}
