#include "private/mainprocess/store/xml_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/xml_config_detail.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

struct XmlConfigHandle {
    std::mutex lock;
    std::unique_ptr<TiXmlDocument> doc;
    std::string path;  // device path
};

namespace XmlConfigDetail {

namespace {

// A profile is a few kilobytes; these bound what an outside text can cost
// (TinyXML parses nested elements by recursion).
constexpr size_t kProfileTextMax = 1024 * 1024;
constexpr int kProfileDepthMax = 64;

// Nesting depth of the elements of a text, read the way TinyXML reads tags
// (comments, CDATA, declarations and quoted attribute values skipped); never
// below the depth TinyXML recurses to before it stops at an error.
bool ProfileWithinDepth(const std::string& text) {
    int depth = 0;
    size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        const char* skipTo = nullptr;
        size_t from = i + 1;
        if (text.compare(i, 4, "<!--") == 0) {
            skipTo = "-->";
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipTo = "]]>";
        } else if (from < text.size() && (text[from] == '!' || text[from] == '?')) {
            skipTo = ">";
        }
        if (skipTo) {
            size_t end = text.find(skipTo, from);
            if (end == std::string::npos) return true;
            i = end + std::strlen(skipTo);
            continue;
        }
        const bool closing = from < text.size() && text[from] == '/';
        size_t j = from;
        char quote = 0;
        for (; j < text.size(); ++j) {
            const char c = text[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= text.size()) return depth < kProfileDepthMax;
        if (closing) {
            if (depth > 0) --depth;
        } else if (text[j - 1] != '/' && ++depth > kProfileDepthMax) {
            return false;
        }
        i = j + 1;
    }
    return true;
}

std::string ItemName(const SettingItem& item) {
    return std::string(item.name, strnlen(item.name, sizeof item.name));
}

bool ProfileReadFile(const std::string& hostPath, std::string& text, int& error) {
    FILE* f = std::fopen(hostPath.c_str(), "rb");
    if (!f) {
        error = errno;
        return false;
    }
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        // Past the limit it cannot be a profile; no need to read on.
        if (text.size() > kProfileTextMax) break;
    }
    error = std::ferror(f) ? EIO : 0;
    std::fclose(f);
    return error == 0;
}

bool ProfileSave(XmlConfigHandle& h) {
    const std::string text = PrintDocument(*h.doc);
    Board::ReplaceResult r = Board::ReplaceFile(h.path, text.data(), text.size(), 0600);
    if (!r.ok()) {
        SDK_LOG(8, "save %s failed at %s: %s\n", h.path.c_str(), Board::ReplaceStepName(r.failed),
                std::strerror(r.error));
    }
    return r.ok();
}

// The default profile into the handle, saved; -1 when the save failed.
int ProfileWriteDefault(XmlConfigHandle& h, XmlCapabilityCallback capability) {
    BuildDefault(*h.doc, capability);
    return ProfileSave(h) ? 0 : -1;
}

// The sdCard element that holds recordModel, made when missing (make set).
TiXmlElement* ProfileSdCard(TiXmlDocument& doc, bool make) {
    TiXmlElement* card = FindItem(doc, "sdCard");
    if (card || !make) return card;
    TiXmlElement* general = General(doc);
    if (!general) return nullptr;
    card = new TiXmlElement("sdCard");
    card->SetAttribute("Support", "1");
    general->LinkEndChild(card);
    return card;
}

bool ProfileIsListed(uint8_t id) { return id == 113 || id == 119 || id == 122 || id == 134; }

}  // namespace

TiXmlElement* FindItem(TiXmlDocument& doc, const char* name) {
    TiXmlElement* root = doc.RootElement();
    if (!root || !name) return nullptr;
    // Depth-first without recursion: first child, else the next sibling of
    // the nearest ancestor below the root that has one.
    TiXmlNode* node = root->FirstChild();
    while (node) {
        TiXmlElement* e = node->ToElement();
        if (e && std::strcmp(e->Value(), name) == 0) return e;
        if (e && e->FirstChild()) {
            node = e->FirstChild();
            continue;
        }
        while (node && node != root && !node->NextSibling()) node = node->Parent();
        node = node && node != root ? node->NextSibling() : nullptr;
    }
    return nullptr;
}

TiXmlElement* General(TiXmlDocument& doc) {
    TiXmlElement* root = doc.RootElement();
    return root ? root->FirstChildElement("general") : nullptr;
}

std::string CutText(const char* text, size_t max) {
    size_t n = strnlen(text, max + 1);
    if (n <= max) return std::string(text, n);
    n = max;
    // Back off continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text, n);
}

bool ParseFlag(const char* text) { return std::strcmp(text, "Off") != 0 && std::strcmp(text, "0") != 0; }

int32_t ParseInt(const char* text) {
    if (!text) return 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void SetElementText(TiXmlElement* element, const std::string& text) {
    element->Clear();
    if (!text.empty()) element->LinkEndChild(new TiXmlText(text));
}

bool ValueText(const SettingItem& item, std::string& text) {
    char buf[64];
    switch (item.type) {
        case kSettingBool:
            std::snprintf(buf, sizeof buf, "%d", item.value.flag ? 1 : 0);
            break;
        case kSettingInt:
            std::snprintf(buf, sizeof buf, "%d", item.value.number);
            break;
        case kSettingDouble:
            std::snprintf(buf, sizeof buf, "%lf", item.value.real);
            break;
        case kSettingText:
            text = item.value.text ? CutText(item.value.text, kTextMax) : std::string();
            return true;
        default:
            return false;
    }
    text = buf;
    return true;
}

bool ParseText(TiXmlDocument& doc, const std::string& text) {
    if (text.size() > kProfileTextMax || !ProfileWithinDepth(text)) return false;
    doc.Clear();
    doc.ClearError();
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* root = doc.RootElement();
    return !doc.Error() && root && std::strcmp(root->Value(), "profile") == 0;
}

std::string PrintDocument(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    doc.Accept(&printer);
    return printer.Str();
}

}  // namespace XmlConfigDetail

using namespace XmlConfigDetail;

int xml_config_init(const char* path, XmlConfigHandle** handle, XmlCapabilityCallback capability) {
    if (!handle) return -1;
    *handle = nullptr;
    if (!path || path[0] == '\0' || std::strlen(path) > kXmlConfigPathMax) return -1;
    std::unique_ptr<XmlConfigHandle> h(new XmlConfigHandle);
    h->doc.reset(new TiXmlDocument);
    h->path = path;
    const std::string host = Board::Path(path);
    std::string text;
    int error = 0;
    int result = 0;
    if (!ProfileReadFile(host, text, error)) {
        if (error != ENOENT) {
            SDK_LOG(8, "read %s failed: %s\n", path, std::strerror(error));
            return -1;
        }
        result = ProfileWriteDefault(*h, capability);
    } else if (!ParseText(*h->doc, text)) {
        // Keep the damaged profile for a look; the cloud's profile replaces
        // the defaults after login.
        const std::string bad = host + ".bad";
        const bool kept = std::rename(host.c_str(), bad.c_str()) == 0;
        SDK_LOG(7, "%s does not parse, %s %s.bad, default profile written\n", path,
                kept ? "kept as" : "could not keep it as", path);
        result = ProfileWriteDefault(*h, capability);
    }
    *handle = h.release();
    return result;
}

void xml_config_uninit(XmlConfigHandle* handle) {
    SDK_LOG(2, "[%s, %d]\n", "xml_config_uninit", 222);
    delete handle;
    SDK_LOG(2, "[%s, %d]\n", "xml_config_uninit", 232);
}

int xml_config_reload(XmlConfigHandle* handle, const char* text) {
    if (!handle || !text) return -1;
    std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument);
    if (!ParseText(*doc, text)) {
        SDK_LOG(8, "new profile does not parse, kept the old one\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(handle->lock);
    handle->doc.swap(doc);
    return ProfileSave(*handle) ? 0 : -1;
}

int xml_config_get_item(XmlConfigHandle* handle, SettingItem* item) {
    if (!handle || !item) return -1;
    const std::string name = ItemName(*item);
    std::lock_guard<std::mutex> lock(handle->lock);
    TiXmlDocument& doc = *handle->doc;
    if (item->type == kSettingStruct) {
        if (!HasShape(item->id)) return -1;
        TiXmlElement* e = item->id == 56 ? ProfileSdCard(doc, false) : FindItem(doc, name.c_str());
        void* data = nullptr;
        if (!e || ReadShape(e, item->id, &data) != 0) return -1;
        item->value.data = data;
        return 0;
    }
    TiXmlElement* e = FindItem(doc, name.c_str());
    if (!e) {
        if (item->type == kSettingText) SDK_LOG(2, "[%s, %d]\n", "xml_config_get_string", __LINE__);
        return -1;
    }
    const char* text = e->GetText();
    if (!text) {
        if (item->type == kSettingText) SDK_LOG(2, "[%s, %d]\n", "xml_config_get_string", __LINE__);
        return -1;
    }
    const std::string shortText = CutText(text, kNumberTextMax);
    switch (item->type) {
        case kSettingBool:
            item->value.flag = ParseFlag(shortText.c_str());
            return 0;
        case kSettingInt:
            item->value.number = ParseInt(shortText.c_str());
            return 0;
        case kSettingDouble:
            item->value.real = std::strtod(shortText.c_str(), nullptr);
            return 0;
        case kSettingText: {
            char* copy = strdup(text);
            if (!copy) return -1;
            item->value.text = copy;
            return 0;
        }
        default:
            return -1;
    }
}

int xml_config_set_item(XmlConfigHandle* handle, const SettingItem* item) {
    if (!handle || !item) return -1;
    const std::string name = ItemName(*item);
    std::lock_guard<std::mutex> lock(handle->lock);
    TiXmlDocument& doc = *handle->doc;
    if (item->type == kSettingStruct) {
        if (!HasShape(item->id) || !item->value.data) return -1;
        TiXmlElement* e = item->id == 56 ? ProfileSdCard(doc, true) : FindItem(doc, name.c_str());
        if (!e) return ProfileIsListed(item->id) ? 255 : -1;
        WriteShape(e, item->id, item->value.data);
    } else {
        std::string text;
        TiXmlElement* e = FindItem(doc, name.c_str());
        if (!e || !ValueText(*item, text)) return -1;
        SetElementText(e, text);
    }
    return ProfileSave(*handle) ? 0 : -1;
}

int xml_config_get_attribute(XmlConfigHandle* handle, SettingItem* item, const char* attribute) {
    if (!handle || !item || !attribute) return -1;
    const std::string name = ItemName(*item);
    std::lock_guard<std::mutex> lock(handle->lock);
    TiXmlElement* e = FindItem(*handle->doc, name.c_str());
    const char* value = e ? e->Attribute(attribute) : nullptr;
    if (!value) return 255;
    char* copy = strdup(value);
    if (!copy) return -1;
    item->type = kSettingText;
    item->value.text = copy;
    return 0;
}

int xml_config_set_support(XmlConfigHandle* handle, const SettingSupport* list, int count) {
    if (!handle || (!list && count > 0)) return -1;
    std::lock_guard<std::mutex> lock(handle->lock);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        const SettingSupport& s = list[i];
        const std::string name(s.name, strnlen(s.name, sizeof s.name));
        TiXmlElement* e = FindItem(*handle->doc, name.c_str());
        if (!e) continue;
        found = true;
        e->SetAttribute("support", std::string(s.support, strnlen(s.support, sizeof s.support)));
        const std::string key(s.supportKey, strnlen(s.supportKey, sizeof s.supportKey));
        if (!key.empty()) e->SetAttribute("supportKey", key);
    }
    if (!found) return 0;
    return ProfileSave(*handle) ? 0 : -1;
}

void xml_config_free_item(SettingItem* item) {
    if (!item) return;
    if (item->type == kSettingText) {
        std::free(item->value.text);
    } else if (item->type == kSettingStruct) {
        FreeShape(item->id, item->value.data);
    } else {
        return;
    }
    item->value.raw = 0;
}
