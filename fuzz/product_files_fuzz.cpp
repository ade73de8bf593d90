// The product's factory files: the product settings file
// (Board::ProductSetting, src/cg/board/product_settings.h) and the stored
// product secret "/etc/kest" (secret_file_read and secret_file_reconcile,
// src/main/secret/ProductSecret.h), as start-up takes them. The input is
// cut at a "----8<----" line into the settings file and the secret file.
//
// A value is a trimmed text of one line; the secret file reads as a text
// that fits its buffer; reconciling with the secret of the settings either
// refuses it or leaves a file that reads back as that secret and is kept
// on the next start.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/product_settings.h"
#include "src/main/secret/ProductSecret.h"

namespace {

constexpr char kSecretSetting[] = "product_secret";

void CheckValue(const std::string& value) {
    if (value.find('\n') != std::string::npos) FuzzSupport::Fail("a value spans lines");
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                           value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        FuzzSupport::Fail("a value is not trimmed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 2);
    parts.resize(2);
    FuzzSupport::WriteBoardFile(Board::kProductSettingsPath, parts[0]);
    FuzzSupport::WriteBoardFile(kSecretFilePath, parts[1]);
    Board::ReloadRoot();

    // Every key the file names, as the first "=" of a line cuts it.
    size_t start = 0;
    while (start < parts[0].size()) {
        size_t end = parts[0].find('\n', start);
        if (end == std::string::npos) end = parts[0].size();
        const std::string line = parts[0].substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            const size_t b = key.find_first_not_of(" \t\r");
            const size_t e = key.find_last_not_of(" \t\r");
            key = b == std::string::npos ? "" : key.substr(b, e - b + 1);
            CheckValue(Board::ProductSetting(key));
        }
        start = end + 1;
    }

    char stored[kSecretFileSize + 1];
    std::memset(stored, 0x7f, sizeof stored);
    stored[kSecretFileSize] = '\0';
    if (secret_file_read(stored) == 0 && std::strlen(stored) >= kSecretFileSize) {
        FuzzSupport::Fail("the stored secret overruns its buffer");
    }

    // Start-up hands the secret over as a C text.
    const std::string secret = Board::ProductSetting(kSecretSetting).c_str();
    const SecretFileResult result = secret_file_reconcile(secret.c_str());
    if (result == kSecretFileBadSecret) return 0;
    if (result == kSecretFileWriteFailed) FuzzSupport::Fail("the secret file was not written");
    char back[kSecretFileSize] = {};
    if (secret_file_read(back) != 0 || secret != back) {
        FuzzSupport::Fail("the secret file does not read back as the secret");
    }
    if (secret_file_reconcile(secret.c_str()) != kSecretFileKept) {
        FuzzSupport::Fail("a reconciled secret file is written again");
    }
    return 0;
}
