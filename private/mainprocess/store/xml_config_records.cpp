// The records that tell the server about a changed item or an ability:
// a path and the element printed compactly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/xml_config.h"
#include "private/mainprocess/store/xml_config_detail.h"

using namespace XmlConfigDetail;

namespace {

void RecordAddChild(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement* child = new TiXmlElement(name);
    SetElementText(child, text);
    parent->LinkEndChild(child);
}

// The element with its value, as the server reads it; false for a shape the
// server is not told about.
bool RecordFillElement(const SettingItem& item, TiXmlElement& element) {
    if (item.type != kSettingStruct) {
        std::string text;
        if (!ValueText(item, text)) return false;
        SetElementText(&element, text);
        return true;
    }
    if (!item.value.data) return false;
    switch (item.id) {
        case 56: {
            const SdCardSetting* card = static_cast<const SdCardSetting*>(item.value.data);
            RecordAddChild(&element, "status", std::to_string(card->status));
            RecordAddChild(&element, "recordModel", std::to_string(card->recordModel));
            return true;
        }
        case 77: case 135:
            WriteShape(&element, item.id, item.value.data);
            return true;
        default:
            return false;
    }
}

// A cut element would not be XML, a cut path would name another item: a
// record that does not fit is not made.
int RecordFill(const char* pathFormat, const std::string& name, const TiXmlElement& element,
               SettingChangeRecord* record) {
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    element.Accept(&printer);
    char path[sizeof record->path];
    const int pathLength = std::snprintf(path, sizeof path, pathFormat, name.c_str());
    if (pathLength < 0 || static_cast<size_t>(pathLength) >= sizeof path ||
        printer.Size() >= sizeof record->element) {
        SDK_LOG(7, "record of %s does not fit (element %zu bytes)\n", name.c_str(), printer.Size());
        return -1;
    }
    std::memset(record, 0, sizeof *record);
    std::memcpy(record->path, path, static_cast<size_t>(pathLength));
    std::memcpy(record->element, printer.CStr(), printer.Size());
    return 0;
}

}  // namespace

int xml_config_make_change_record(const SettingItem* item, SettingChangeRecord* record) {
    if (!item || !record) return -1;
    const std::string name(item->name, strnlen(item->name, sizeof item->name));
    if (name.empty()) return -1;
    TiXmlElement element(name);
    if (!RecordFillElement(*item, element)) return -1;
    return RecordFill("profile/general/%s", name, element, record);
}

SettingChangeRecord* xml_config_make_change_list(const SettingItem* items, int count, int* made) {
    if (made) *made = 0;
    if (!items || count <= 0 || !made) return nullptr;
    SettingChangeRecord* list =
        static_cast<SettingChangeRecord*>(std::calloc(static_cast<size_t>(count), sizeof(SettingChangeRecord)));
    if (!list) return nullptr;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (xml_config_make_change_record(&items[i], &list[n]) == 0) {
            ++n;
        } else {
            SDK_LOG(7, "change of %.*s left out\n", static_cast<int>(sizeof items[i].name), items[i].name);
        }
    }
    if (n == 0) {
        std::free(list);
        return nullptr;
    }
    *made = n;
    return list;
}

int xml_config_make_ability_record(const char* name, const char* text, SettingChangeRecord* record) {
    if (!name || name[0] == '\0' || !record) return -1;
    TiXmlElement element(name);
    SetElementText(&element, text ? text : "");
    return RecordFill("profile/abilities/%s", name, element, record);
}
