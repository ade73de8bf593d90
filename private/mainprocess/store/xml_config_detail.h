// What the device profile's files share inside the camera core: item
// lookup, value texts, the structured item shapes and the default profile.
// Callers of the profile use xml_config.h.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "private/mainprocess/store/xml_config.h"

namespace XmlConfigDetail {

// Longest item text written; longer texts are cut (on a character
// boundary, so a cut UTF-8 text stays UTF-8).
constexpr size_t kTextMax = 127;
// Numbers and flags are read from at most this many characters.
constexpr size_t kNumberTextMax = 63;

// The first element of that name in a depth-first walk below the root.
TiXmlElement* FindItem(TiXmlDocument& doc, const char* name);
// The element "general" below the root, or null.
TiXmlElement* General(TiXmlDocument& doc);

// The text cut to at most max bytes without splitting a UTF-8 character.
std::string CutText(const char* text, size_t max);
// False only for "Off" and "0".
bool ParseFlag(const char* text);
// Decimal conversion of a text (0 when it holds no number; null reads 0).
int32_t ParseInt(const char* text);
// An element's content becomes the text (no child for an empty text).
void SetElementText(TiXmlElement* element, const std::string& text);
// Value text of a record of types 1 to 4 as the profile stores it.
bool ValueText(const SettingItem& item, std::string& text);

// Structured items by id: whether the id has a shape, reading one into a
// new structure (-1 when the item holds none or memory runs out), writing
// the item's content from one, and releasing one.
bool HasShape(uint8_t id);
int ReadShape(TiXmlElement* item, uint8_t id, void** out);
void WriteShape(TiXmlElement* item, uint8_t id, const void* data);
void FreeShape(uint8_t id, void* data);

// The built-in default profile.
void BuildDefault(TiXmlDocument& doc, XmlCapabilityCallback capability);

// Parses an outside text (a file or the cloud's); false, with the document
// unchanged in meaning, when it is not a profile TinyXML can read within
// the size and nesting limits.
bool ParseText(TiXmlDocument& doc, const std::string& text);
// The document as the file holds it (four-space indentation).
std::string PrintDocument(const TiXmlDocument& doc);

}  // namespace XmlConfigDetail
