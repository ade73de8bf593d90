#include "src/common/src/qrcode_text.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Code = Head + Body3 + Body4 (see GetCode).
bool QrAssemble34(const std::string& p3, const std::string& p4, std::string* code) {
    size_t nl = p3.find('\n', 1);
    if (nl == std::string::npos) return false;
    std::string head = p3.substr(1, nl);  // from the second character up to and with the '\n'
    std::string body3 = p3.substr(nl + 1);
    if (p4.size() < head.size() + 1) return false;
    *code = head + body3 + p4.substr(head.size() + 1);
    return true;
}

// Code = Start1 + Middle2 + Tail1 + Last2 (see GetCode).
bool QrAssemble12(const std::string& p1, const std::string& p2, std::string* code) {
    size_t last1 = p1.rfind('\n');
    if (last1 == std::string::npos || last1 == 0) return false;
    std::string tail1 = p1.substr(last1);
    std::string start1 = p1.substr(1, p1.size() - tail1.size());

    size_t first2 = p2.find('\n', 1);
    if (first2 == std::string::npos) return false;
    size_t head2 = first2;  // the length of P2 from its second character through the '\n'
    std::string last2 = p2.substr(p2.rfind('\n'));
    if (!(last2.size() == 2 && last2[1] >= '0' && last2[1] <= '9')) last2.clear();
    if (p2.size() < head2 + last2.size() + 1) return false;
    std::string middle2 = p2.substr(head2 + 1, p2.size() - head2 - last2.size() - 1);
    *code = start1 + middle2 + tail1 + last2;
    return true;
}

// The next '\n'-separated field from *pos; false when the text has ended
// (a final '\n' ends the text, it does not start an empty field).
bool QrNextField(const char* text, size_t length, size_t* pos, std::string* field) {
    if (*pos > length || (*pos == length && *pos != 0)) return false;
    const char* start = text + *pos;
    const void* nl = std::memchr(start, '\n', length - *pos);
    size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : length - *pos;
    field->assign(start, n);
    *pos += n + 1;  // past the '\n', or past the end when this was the last field
    return true;
}

}  // namespace

int QrcodeCollector::Create(QrcodeCollector** out) {
    if (!out) return 0;
    *out = new (std::nothrow) QrcodeCollector;
    return *out ? 1 : 0;
}

void QrcodeCollector::Destroy(QrcodeCollector* collector) { delete collector; }

int QrcodeCollector::Reset(QrcodeCollector* collector) {
    if (!collector) return 0;
    collector->parts.clear();
    collector->single.clear();
    return 1;
}

int QrcodeCollector::AddPart(QrcodeCollector* collector, const char* text) {
    if (!collector || !text || !*text) return 0;
    if (text[0] >= '0' && text[0] <= '9') {
        collector->parts[text[0]] = text;
    } else {
        collector->single = text;
    }
    return 1;
}

int QrcodeCollector::GetCode(QrcodeCollector* collector, std::string* out) {
    if (!collector || !out) return 0;
    if (!collector->single.empty()) {
        *out = collector->single;
        return 1;
    }
    auto& parts = collector->parts;
    std::string code;
    bool made;
    if (parts.count('1') && parts.count('2')) {
        made = QrAssemble12(parts['1'], parts['2'], &code);
    } else if (parts.count('3') && parts.count('4')) {
        made = QrAssemble34(parts['3'], parts['4'], &code);
    } else {
        return 0;
    }
    if (!made || code.empty()) return 0;
    collector->single = code;
    *out = code;
    return 1;
}

int ParseQrcodeText(const char* text, std::string* field1, std::string* field2,
                    std::string* field3, std::string* field4, std::string* field5,
                    std::string* field6, std::string* field7, std::string* field8) {
    if (!text || !field1 || !field2 || !field3 || !field4 || !field5 || !field6) return 0;
    std::string* plain[8] = {field1, field2, nullptr, field4, nullptr, field6, nullptr, field8};
    std::string* scrambled[8] = {nullptr, nullptr, field3, nullptr, field5, nullptr, nullptr,
                                 nullptr};
    size_t length = std::strlen(text);
    size_t pos = 0;
    std::string field;
    if (field7) field7->clear();
    for (int i = 0; i < 8 && QrNextField(text, length, &pos, &field); ++i) {
        if (i == 6) {
            if (field7) *field7 = field;
        } else if (scrambled[i]) {
            std::string value;
            if (QrcodeDescramble(field, &value) == 0) *scrambled[i] = value;
        } else if (plain[i]) {
            *plain[i] = field;
        }
    }
    return 1;
}

int SplitQrcodeLines(const char* text, std::string* first, std::string* second,
                     std::string* third) {
    if (!text || !first || !second || !third) return -1;
    size_t length = std::strlen(text);
    size_t pos = 0;
    std::string line;
    third->clear();
    QrNextField(text, length, &pos, first);
    if (QrNextField(text, length, &pos, &line) && !line.empty()) *second = line;
    if (QrNextField(text, length, &pos, &line)) third->append(line);
    return 0;
}

int QrcodeDescramble(const std::string& text, std::string* out) {
    if (text.empty() || !out) return -1;
    const size_t n = text.size();
    const int64_t key = static_cast<unsigned char>(text[n - 1]);
    int64_t shift = static_cast<int64_t>(n - 1) * static_cast<int64_t>(n - 1);
    std::string value(n - 1, '\0');
    for (size_t i = 0; i + 1 < n; ++i) {
        const int64_t c = static_cast<unsigned char>(text[i]);
        int64_t r = c;
        if (c >= 33 && c <= 126) {
            // The phone application scrambles against exactly this: for
            // shifts of 1 to 93 the wrap branch lands one place further than
            // a plain rotation would.
            r = shift < c - 32 ? c - shift : 126 - ((shift - c + 33) % 94);
        }
        value[i] = static_cast<char>(static_cast<unsigned char>(r & 0xFF));
        shift += key - 33;
    }
    *out = value;
    return 0;
}
