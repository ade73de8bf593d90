// Runtime ini files (src/cg/unix/cg_ini.h) as they are found on the board:
// the input is the file. It is loaded, looked up with every typed getter,
// saved and loaded again: what one save wrote, the next load and save must
// write again byte for byte, or a setting changed on its way through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/unix/cg_ini.h"

namespace {

constexpr char kIniPath[] = "/etc/conf/fuzz.ini";

// Sections and keys the product reads, and the default section.
const char* const kIniLookups[][2] = {
    {"", "a"},          {"DEVINFO", "MouldeID"}, {"DEVINFO", "Flip"},
    {"STREAMSET", "VideoMainWidth"}, {"USERINFO", "username"}, {"CONF", "AudioPayload"},
};

void IniLookAround(cg_ini* ini) {
    char small[8];
    char big[4096];
    for (const auto& at : kIniLookups) {
        cg_ini_get_string(ini, at[0], at[1], small, sizeof small, "def");
        cg_ini_get_string(ini, at[0], at[1], big, sizeof big, nullptr);
        cg_ini_get_bool(ini, at[0], at[1], true);
        cg_ini_get_int(ini, at[0], at[1], -1);
        cg_ini_get_int64(ini, at[0], at[1], -1);
        cg_ini_get_double(ini, at[0], at[1], -1.0);
    }
}

// Loads the file at kIniPath and saves it again; the text saved.
std::string IniLoadAndSave(bool lookAround) {
    cg_ini* ini = nullptr;
    if (cg_ini_create(&ini, kIniPath) != CG_OK) FuzzSupport::Fail("create refused");
    if (cg_ini_load(ini) != CG_OK) FuzzSupport::Fail("load of a board file failed");
    if (lookAround) IniLookAround(ini);
    if (cg_ini_save(ini) != CG_OK) FuzzSupport::Fail("save failed");
    cg_ini_destroy(ini);
    return FuzzSupport::ReadBoardFile(kIniPath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::WriteBoardFile(kIniPath, std::string(reinterpret_cast<const char*>(data), size));
    const std::string first = IniLoadAndSave(true);
    const std::string second = IniLoadAndSave(false);
    if (first != second) FuzzSupport::Fail("a saved file reads back as other settings");
    return 0;
}
