#include "src/cg/board/host_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/cg/board/text_lines.h"

namespace Board {
namespace {

// The board's hosts file is outside input: read as data, up to this much.
constexpr size_t kHostNamesMaxBytes = 1 << 20;

struct HostNamesEntry {
    std::string address;
    std::string canonical;   // the first name of the line that listed it
};

bool HostNamesNumeric(const char* name) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

std::string HostNamesRead() {
    std::string text;
    FILE* f = std::fopen(Path("/etc/hosts").c_str(), "re");
    if (!f) return text;
    char chunk[4096];
    size_t n;
    while (text.size() < kHostNamesMaxBytes && (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(f);
    if (text.size() > kHostNamesMaxBytes) text.resize(kHostNamesMaxBytes);
    return text;
}

// The lines of the board's hosts file that list name, in file order. A line
// is an address and its names; '#' starts a comment; lines whose address
// is not an IPv4 or IPv6 address are skipped, as the C library does.
std::vector<HostNamesEntry> HostNamesListed(const char* name) {
    std::vector<HostNamesEntry> found;
    for (const std::string& line : Detail::UncommentedLines(HostNamesRead())) {
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::strchr(" \t\r\v\f", line[i])) ++i;
            size_t start = i;
            while (i < line.size() && !std::strchr(" \t\r\v\f", line[i])) ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        if (words.size() < 2 || !HostNamesNumeric(words[0].c_str())) continue;
        for (size_t w = 1; w < words.size(); ++w) {
            if (strcasecmp(words[w].c_str(), name) == 0) {
                found.push_back({words[0], words[1]});
                break;
            }
        }
    }
    return found;
}

// Appends copies of src's nodes to the list ending at *tail; our own
// allocations, so that one release serves both kinds of answer.
bool HostNamesAppend(const struct addrinfo* src, struct addrinfo*** tail) {
    for (; src; src = src->ai_next) {
        void* block = std::calloc(1, sizeof(struct addrinfo) + src->ai_addrlen);
        if (!block) return false;
        auto* node = static_cast<struct addrinfo*>(block);
        *node = *src;
        node->ai_next = nullptr;
        node->ai_canonname = nullptr;
        node->ai_addr = nullptr;
        if (src->ai_addr && src->ai_addrlen > 0) {
            node->ai_addr = reinterpret_cast<struct sockaddr*>(node + 1);
            std::memcpy(node->ai_addr, src->ai_addr, src->ai_addrlen);
        }
        **tail = node;
        *tail = &node->ai_next;
        if (src->ai_canonname && !(node->ai_canonname = strdup(src->ai_canonname))) return false;
    }
    return true;
}

int HostNamesFromSystem(const char* name, const char* service, const struct addrinfo* hints,
                        struct addrinfo** result) {
    struct addrinfo* system = nullptr;
    int rc = ::getaddrinfo(name, service, hints, &system);
    if (rc != 0) return rc;
    struct addrinfo** tail = result;
    bool copied = HostNamesAppend(system, &tail);
    ::freeaddrinfo(system);
    if (!copied) {
        FreeHostResult(*result);
        *result = nullptr;
        return EAI_MEMORY;
    }
    return 0;
}

int HostNamesFromBoard(const std::vector<HostNamesEntry>& entries, const char* service,
                       const struct addrinfo* hints, struct addrinfo** result) {
    struct addrinfo numeric;
    std::memset(&numeric, 0, sizeof(numeric));
    if (hints) {
        numeric.ai_family = hints->ai_family;
        numeric.ai_socktype = hints->ai_socktype;
        numeric.ai_protocol = hints->ai_protocol;
        numeric.ai_flags = hints->ai_flags & (AI_PASSIVE | AI_NUMERICSERV);
    }
    numeric.ai_flags |= AI_NUMERICHOST;
    struct addrinfo** tail = result;
    const HostNamesEntry* firstEntry = nullptr;
    int rc = 0;
    for (const HostNamesEntry& entry : entries) {
        struct addrinfo* part = nullptr;
        int partRc = ::getaddrinfo(entry.address.c_str(), service, &numeric, &part);
        if (partRc == EAI_FAMILY || partRc == EAI_ADDRFAMILY || partRc == EAI_NONAME) continue;
        if (partRc != 0) {
            // A fault of the request itself (service, socket type).
            rc = partRc;
            break;
        }
        bool copied = HostNamesAppend(part, &tail);
        ::freeaddrinfo(part);
        if (!copied) {
            rc = EAI_MEMORY;
            break;
        }
        if (!firstEntry) firstEntry = &entry;
    }
    if (rc == 0 && !*result) rc = EAI_NONAME;
    if (rc == 0 && hints && (hints->ai_flags & AI_CANONNAME) && firstEntry) {
        std::free((*result)->ai_canonname);
        if (!((*result)->ai_canonname = strdup(firstEntry->canonical.c_str()))) rc = EAI_MEMORY;
    }
    if (rc != 0) {
        FreeHostResult(*result);
        *result = nullptr;
    }
    return rc;
}

}  // namespace

int ResolveHost(const char* name, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
    if (!result) return EAI_FAIL;
    *result = nullptr;
    const bool numericOnly = hints && (hints->ai_flags & AI_NUMERICHOST);
    if (name && *name && IsSimulated() && !numericOnly && !HostNamesNumeric(name)) {
        std::vector<HostNamesEntry> entries = HostNamesListed(name);
        if (!entries.empty()) return HostNamesFromBoard(entries, service, hints, result);
    }
    return HostNamesFromSystem(name, service, hints, result);
}

void FreeHostResult(struct addrinfo* result) {
    while (result) {
        struct addrinfo* next = result->ai_next;
        std::free(result->ai_canonname);
        std::free(result);
        result = next;
    }
}

}  // namespace Board
