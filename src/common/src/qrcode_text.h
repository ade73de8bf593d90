// Provisioning texts: QR-code parts collected into one code, a complete
// text split into its fields, and the descrambler of the fields the phone
// application scrambles.
#pragma once

#include <map>
#include <string>

// Collects QR-code parts until a complete code is known. Belongs to one
// thread at a time.
struct QrcodeCollector {
    // Allocates an empty collector; 1, or 0 without an out pointer.
    static int Create(QrcodeCollector** out);
    // Frees the collector (null is accepted).
    static void Destroy(QrcodeCollector* collector);
    // Removes every part and the single code; 1.
    static int Reset(QrcodeCollector* collector);
    // A text starting with a decimal digit is the part of that digit (a
    // later one replaces an earlier one); any other text is a complete
    // single code. 0 for a null or empty text, else 1.
    static int AddPart(QrcodeCollector* collector, const char* text);
    // 1 and the code: the single code, else the assembled pair 1 + 2, else
    // 3 + 4. 0 while no pair is complete, or when the chosen pair's parts
    // are too short for the assembly (the parts are kept).
    static int GetCode(QrcodeCollector* collector, std::string* out);

    std::map<char, std::string> parts;
    std::string single;
};

// Splits a provisioning text at '\n'. Fields 1, 2, 4 and 6 are copied
// verbatim, 3 and 5 descrambled (an empty one leaves its output as it
// was), field 7 is assigned (empty when absent) and field 8 copied when its
// output is given. A missing trailing field leaves its output as it was.
// 0 when the text or an output of fields 1 to 6 is null, else 1.
int ParseQrcodeText(const char* text, std::string* field1, std::string* field2,
                    std::string* field3, std::string* field4, std::string* field5,
                    std::string* field6, std::string* field7, std::string* field8);

// The first three lines: the first always, the second when present and not
// empty, the third (emptied first) when present. 0, or -1 for a null
// argument.
int SplitQrcodeLines(const char* text, std::string* first, std::string* second,
                     std::string* third);

// Undoes the phone application's printable-character rotation. The last
// character is the key and not part of the value; characters outside 33 to
// 126 are carried unchanged. 0 and the value (empty for a one-character
// text), or -1 for an empty or null text.
int QrcodeDescramble(const std::string& text, std::string* out);
