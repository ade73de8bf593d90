#include "src/cg/unix/cg_ini.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"

struct cg_ini_key {
    std::string name;
    std::string value;
};

struct cg_ini_section {
    std::string name;  // "" is the default section (keys before any header)
    std::vector<cg_ini_key> keys;
};

struct cg_ini {
    std::string path;
    std::vector<cg_ini_section> sections;
    std::recursive_mutex lock;
    bool changed = true;
};

namespace {

bool IniSame(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

cg_ini_section* IniFindSection(cg_ini* ini, const char* name) {
    for (auto& s : ini->sections) {
        if (IniSame(s.name, name)) return &s;
    }
    return nullptr;
}

const cg_ini_key* IniFindKey(cg_ini* ini, const char* section, const char* key) {
    cg_ini_section* s = IniFindSection(ini, section ? section : "");
    if (!s) return nullptr;
    for (const auto& k : s->keys) {
        if (IniSame(k.name, key)) return &k;
    }
    return nullptr;
}

// Caller holds the lock; names are known to be acceptable.
void IniStore(cg_ini* ini, const char* section, const char* key, const char* value) {
    cg_ini_section* s = IniFindSection(ini, section);
    if (!s) {
        ini->sections.push_back(cg_ini_section{section, {}});
        s = &ini->sections.back();
    }
    ini->changed = true;
    for (auto& k : s->keys) {
        if (IniSame(k.name, key)) {
            k.value = value;
            return;
        }
    }
    s->keys.push_back(cg_ini_key{key, value});
}

void IniClear(cg_ini* ini, bool keepDefault) {
    ini->sections.clear();
    if (keepDefault) ini->sections.push_back(cg_ini_section{"", {}});
    ini->changed = true;
}

bool IniHasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// Text that would come back from the file as something else is refused.
bool IniAcceptable(const char* section, const char* key, const char* value) {
    if (IniHasLineBreak(section) || std::strchr(section, ']')) return false;
    if (IniHasLineBreak(key) || std::strchr(key, '=')) return false;
    const char* first = key + std::strspn(key, " \t");
    if (*first == '[' || *first == '#') return false;
    return !IniHasLineBreak(value);
}

bool IniIsBlank(char c) { return c == ' ' || c == '\t'; }

// One line of the file (without its line break).
void IniParseLine(cg_ini* ini, std::string& current, char* line) {
    line[std::strcspn(line, "\r\n")] = '\0';
    size_t len = std::strlen(line);
    while (len > 0 && IniIsBlank(line[len - 1])) line[--len] = '\0';
    while (IniIsBlank(*line)) ++line;
    if (*line == '\0' || *line == '#') return;
    if (*line == '[') {
        char* close = std::strchr(line, ']');
        if (close) current.assign(line + 1, close);
        return;
    }
    char* eq = std::strchr(line, '=');
    if (!eq || eq == line) return;
    char* keyEnd = eq;
    while (keyEnd > line && IniIsBlank(keyEnd[-1])) --keyEnd;
    *keyEnd = '\0';
    char* value = eq + 1;
    while (IniIsBlank(*value)) ++value;
    IniStore(ini, current.c_str(), line, value);
}

std::string IniWrittenForm(const cg_ini* ini) {
    std::string out;
    for (const auto& s : ini->sections) {
        if (!s.name.empty()) out += "[" + s.name + "]\n";
        for (const auto& k : s.keys) out += k.name + "=" + k.value + "\n";
        out += "\n";
    }
    return out;
}

int64_t IniParseInt(const char* text) {
    long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int64_t>(v);
}

}  // namespace

cg_result cg_ini_create(cg_ini** out, const char* path) {
    if (!out || !path || !*path || std::strlen(path) > CG_INI_PATH_MAX) return CG_ERR_BAD_ARG;
    auto* ini = new (std::nothrow) cg_ini;
    if (!ini) return CG_ERR_NO_MEMORY;
    ini->path = path;
    IniClear(ini, true);
    *out = ini;
    return CG_OK;
}

cg_result cg_ini_destroy(cg_ini* ini) {
    if (!ini) return CG_ERR_BAD_ARG;
    delete ini;
    return CG_OK;
}

cg_result cg_ini_clear(cg_ini* ini, bool keep_default) {
    if (!ini) return CG_ERR_BAD_ARG;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    IniClear(ini, keep_default);
    return CG_OK;
}

cg_result cg_ini_load(cg_ini* ini) {
    if (!ini) return CG_ERR_BAD_ARG;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    if (!cg_file_exists(ini->path.c_str())) return CG_OK;
    cg_file* file = nullptr;
    if (cg_file_open(&file, ini->path.c_str(), CG_FILE_MODE_READ) != CG_OK) return CG_ERR_FAIL;
    // A shared lock: a stream opened for reading cannot hold an exclusive
    // one, and readers need only keep a concurrent save out.
    cg_file_lock(file, CG_FILE_LOCK_SHARED);
    IniClear(ini, true);
    std::string current;
    char* line = nullptr;
    size_t size = 0;
    // Whole lines however long: a long value never turns into extra keys.
    while (::getline(&line, &size, file->stream) >= 0) IniParseLine(ini, current, line);
    std::free(line);
    cg_file_unlock(file);
    cg_file_close(file);
    return CG_OK;
}

cg_result cg_ini_save(cg_ini* ini) {
    if (!ini) return CG_ERR_BAD_ARG;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    if (!ini->changed) return CG_ERR_FAIL;
    cg_file* file = nullptr;
    if (cg_file_open(&file, ini->path.c_str(), CG_FILE_MODE_APPEND_READ) != CG_OK) {
        return CG_ERR_FAIL;
    }
    cg_file_lock(file, 0);
    // The file keeps its mode (a new one gets the process's default).
    struct stat st;
    bool ok = ::fstat(cg_file_fd(file), &st) == 0;
    if (ok) {
        const std::string text = IniWrittenForm(ini);
        // Only complete, synced content replaces the file, through a
        // temporary file beside it (the path followed by "$$$$").
        ok = Board::ReplaceFile(ini->path, text.data(), text.size(), st.st_mode & 07777).ok();
    }
    cg_file_unlock(file);
    cg_file_close(file);
    if (!ok) return CG_ERR_FAIL;
    ini->changed = false;
    return CG_OK;
}

const char* cg_ini_get_string(cg_ini* ini, const char* section, const char* key, char* buffer,
                              size_t capacity, const char* def) {
    if (!ini || !key || !buffer || capacity == 0) return def;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    const cg_ini_key* k = IniFindKey(ini, section, key);
    const char* text = k ? k->value.c_str() : def;
    if (text && text != buffer) {
        size_t n = std::strlen(text);
        if (n >= capacity) n = capacity - 1;
        std::memmove(buffer, text, n);
        buffer[n] = '\0';
    } else if (!text) {
        buffer[0] = '\0';
    }
    return k ? buffer : def;
}

bool cg_ini_get_bool(cg_ini* ini, const char* section, const char* key, bool def) {
    if (!ini || !key) return def;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    const cg_ini_key* k = IniFindKey(ini, section, key);
    return k ? k->value != "0" : def;
}

int cg_ini_get_int(cg_ini* ini, const char* section, const char* key, int def) {
    if (!ini || !key) return def;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    const cg_ini_key* k = IniFindKey(ini, section, key);
    if (!k) return def;
    int64_t v = IniParseInt(k->value.c_str());
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int64_t cg_ini_get_int64(cg_ini* ini, const char* section, const char* key, int64_t def) {
    if (!ini || !key) return def;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    const cg_ini_key* k = IniFindKey(ini, section, key);
    return k ? IniParseInt(k->value.c_str()) : def;
}

double cg_ini_get_double(cg_ini* ini, const char* section, const char* key, double def) {
    if (!ini || !key) return def;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    const cg_ini_key* k = IniFindKey(ini, section, key);
    return k ? std::strtod(k->value.c_str(), nullptr) : def;
}

bool cg_ini_set_string(cg_ini* ini, const char* section, const char* key, const char* value) {
    if (!ini || !key) return false;
    if (!section) section = "";
    if (!value) value = "";
    if (!IniAcceptable(section, key, value)) return false;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    IniStore(ini, section, key, value);
    return true;
}

bool cg_ini_set_bool(cg_ini* ini, const char* section, const char* key, bool value) {
    return cg_ini_set_string(ini, section, key, value ? "1" : "0");
}

bool cg_ini_set_int(cg_ini* ini, const char* section, const char* key, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return cg_ini_set_string(ini, section, key, text);
}

bool cg_ini_set_int64(cg_ini* ini, const char* section, const char* key, int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return cg_ini_set_string(ini, section, key, text);
}

bool cg_ini_set_double(cg_ini* ini, const char* section, const char* key, double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return cg_ini_set_string(ini, section, key, text);
}

void cg_ini_dump(cg_ini* ini) {
    if (!ini) return;
    std::lock_guard<std::recursive_mutex> guard(ini->lock);
    std::printf("Dump ini file: %p, path %s\n", static_cast<void*>(ini), ini->path.c_str());
    std::printf("------------------------\n");
    std::fputs(IniWrittenForm(ini).c_str(), stdout);
    std::printf("------------------------\n");
}
