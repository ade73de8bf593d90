#include "src/cg/board/product_settings.h"

#include <fstream>
#include <map>
#include <mutex>

#include "src/cg/board/board_root.h"

namespace Board {
namespace {

std::mutex g_lock;
std::map<std::string, std::string>* g_settings = nullptr;  // never destroyed
unsigned g_settingsGeneration = 0;  // the board generation they were read from

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void Load() {
    if (!g_settings) g_settings = new std::map<std::string, std::string>;
    g_settings->clear();
    g_settingsGeneration = RootGeneration();
    std::ifstream in(Path(kProductSettingsPath));
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        (*g_settings)[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
    }
}

}  // namespace

std::string ProductSetting(const std::string& key, const std::string& fallback) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_settings || g_settingsGeneration != RootGeneration()) Load();
    auto it = g_settings->find(key);
    return it == g_settings->end() ? fallback : it->second;
}

}  // namespace Board
