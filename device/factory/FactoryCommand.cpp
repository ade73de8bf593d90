#include "device/factory/FactoryCommand.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Device {

namespace {

bool FactoryDigits(const std::string& word, bool allowDot) {
    if (word.empty() || word.size() > 9) return false;
    bool dot = false;
    for (char c : word) {
        if (c == '.' && allowDot && !dot) {
            dot = true;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool FactoryAddress(const std::string& word) {
    unsigned char parsed[16];
    return ::inet_pton(AF_INET, word.c_str(), parsed) == 1 ||
           ::inet_pton(AF_INET6, word.c_str(), parsed) == 1;
}

}  // namespace

bool ParseFactoryCommand(const std::string& xstr, int* type, std::string* params) {
    const size_t first = xstr.find('\n');
    const size_t second = first == std::string::npos ? first : xstr.find('\n', first + 1);
    const std::string typeLine =
        first == std::string::npos ? std::string() : xstr.substr(first + 1, second - first - 1);
    *params = second == std::string::npos ? std::string() : xstr.substr(second + 1);
    *type = std::atoi(typeLine.c_str());
    return *type >= 1 && *type <= 4 && params->size() < kFactoryMaxParams;
}

bool FactoryIperfWords(const std::string& text, std::vector<std::string>* words) {
    std::istringstream in(text);
    std::vector<std::string> all;
    std::string word;
    while (in >> word) all.push_back(word);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& w = all[i];
        if (w == "-s" || w == "-D" || w == "-1" || w == "-V") continue;
        const bool withValue = w == "-p" || w == "-i" || w == "-B" || w == "-f";
        if (!withValue || i + 1 >= all.size()) return false;
        const std::string& v = all[++i];
        if (w == "-p" && !FactoryDigits(v, false)) return false;
        if (w == "-i" && !FactoryDigits(v, true)) return false;
        if (w == "-B" && !FactoryAddress(v)) return false;
        if (w == "-f" && (v.size() != 1 || !std::strchr("kKmMgG", v[0]))) return false;
    }
    *words = all;
    return true;
}

}  // namespace Device
