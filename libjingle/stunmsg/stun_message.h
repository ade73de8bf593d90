// STUN messages as the P2P library speaks them: the classic framing (RFC 3489
// layout, 16-byte transaction ids) and the RFC 5389 framing of the relay
// (class bits in the type, attributes padded to 4). Only the attribute types
// of the table in stun_message.cpp are accepted; any other fails the whole
// message, so a server must not add FINGERPRINT or RFC 5780 attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/base/ip_address.h"
#include "libjingle/base/socket_address.h"

namespace RIVU2D {

enum stunMessageType : uint16_t {
    STUN_BINDING_REQUEST = 0x0001,
    STUN_SHARED_SECRET_REQUEST = 0x0002,
    STUN_ALLOCATE_REQUEST = 0x0003,
    STUN_SEND_REQUEST = 0x0004,
    STUN_REFRESH_REQUEST = 0x0004,
    STUN_CHANNEL_BIND_REQUEST = 0x0009,
    STUN_BINDING_RESPONSE = 0x0101,
    STUN_SHARED_SECRET_RESPONSE = 0x0102,
    STUN_ALLOCATE_RESPONSE = 0x0103,
    STUN_SEND_RESPONSE = 0x0104,
    STUN_BINDING_ERROR_RESPONSE = 0x0111,
    STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
    STUN_ALLOCATE_ERROR_RESPONSE = 0x0113,
    STUN_SEND_ERROR_RESPONSE = 0x0114,
};

enum stunAttributeType : uint16_t {
    STUN_ATTR_MAPPED_ADDRESS = 0x0001,
    STUN_ATTR_RESPONSE_ADDRESS = 0x0002,
    STUN_ATTR_CHANGE_REQUEST = 0x0003,
    STUN_ATTR_SOURCE_ADDRESS = 0x0004,
    STUN_ATTR_CHANGED_ADDRESS = 0x0005,
    STUN_ATTR_USERNAME = 0x0006,
    STUN_ATTR_PASSWORD = 0x0007,
    STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
    STUN_ATTR_ERROR_CODE = 0x0009,
    STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
    STUN_ATTR_REFLECTED_FROM = 0x000B,
    STUN_ATTR_TRANSPORT_PREFERENCES = 0x000C,
    STUN_ATTR_CHANNEL_NUMBER = 0x000C,
    STUN_ATTR_LIFETIME = 0x000D,
    STUN_ATTR_ALTERNATE_SERVER = 0x000E,
    STUN_ATTR_MAGIC_COOKIE = 0x000F,
    STUN_ATTR_BANDWIDTH = 0x0010,
    STUN_ATTR_DESTINATION_ADDRESS = 0x0011,
    STUN_ATTR_PEER_ADDRESS = 0x0012,
    STUN_ATTR_DATA = 0x0013,
    STUN_ATTR_REALM = 0x0014,
    STUN_ATTR_NONCE = 0x0015,
    STUN_ATTR_XOR_RELAYED_ADDRESS = 0x0016,
    STUN_ATTR_REQUESTED_TRANSPORT = 0x0019,
    STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    STUN_ATTR_OPTIONS = 0x8001,
    STUN_ATTR_XOR_MAPPED_ADDRESS_OLD = 0x8020,
    STUN_ATTR_SOFTWARE = 0x8022,
    STUN_ATTR_RELAY_EXTENSION_1 = 0x8600,
    STUN_ATTR_RELAY_EXTENSION_2 = 0x8601,
};

enum stunAddressFamily : uint8_t { STUN_ADDRESS_IPV4 = 1, STUN_ADDRESS_IPV6 = 2 };

enum stunFraming : int { STUN_FRAMING_CLASSIC = 0, STUN_FRAMING_RFC5389 = 1 };

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunTransactionIdLength = 16;
constexpr size_t kStunConfusionPrefixLength = 8;

// The 8 marker bytes a sender may put before a message.
std::string stunConfusionPrefix();
// At least 9 bytes starting with the marker: data and size move past it and
// true is returned; otherwise both stay as they are.
bool stripConfusionPrefix(const char** data, size_t* size);

class stunMessage;
class stunAddressAttribute;
class stunUInt32Attribute;
class stunByteStringAttribute;
class stunErrorCodeAttribute;
class stunUInt16ListAttribute;
class stunTransportPrefsAttribute;

class stunAttribute {
public:
    virtual ~stunAttribute() = default;
    uint16_t type() const { return m_type; }
    uint16_t length() const { return m_length; }
    // Reads exactly length() value bytes.
    virtual bool read(ZODBase::byteBuffer* buf) = 0;
    virtual void write(ZODBase::byteBuffer* buf) const = 0;
    virtual stunAttribute* clone() const = 0;

    // A received type with its value length; null when either is refused.
    static stunAttribute* create(uint16_t type, uint16_t length);
    static stunAddressAttribute* createAddress(uint16_t type);
    static stunUInt32Attribute* createUInt32(uint16_t type);
    static stunByteStringAttribute* createByteString(uint16_t type);
    static stunErrorCodeAttribute* createErrorCode();
    static stunUInt16ListAttribute* createUnknownAttributes();
    static stunTransportPrefsAttribute* createTransportPrefs();

protected:
    stunAttribute(uint16_t type, uint16_t length) : m_type(type), m_length(length) {}
    void setLength(uint16_t length) { m_length = length; }

private:
    uint16_t m_type;
    uint16_t m_length;
};

class stunAddressAttribute : public stunAttribute {
public:
    explicit stunAddressAttribute(uint16_t type);
    uint8_t family() const { return m_family; }
    uint16_t port() const { return m_port; }
    const ZODBase::IPAddress& ip() const { return m_ip; }
    ZODBase::socketAddress address() const { return ZODBase::socketAddress(m_ip, m_port); }
    void setPort(uint16_t port) { m_port = port; }
    // The family (and the length, 8 or 20) follow the address's.
    void setIP(const ZODBase::IPAddress& ip);
    void setAddress(const ZODBase::socketAddress& address);
    // XORs the port with 0x2112, the address with the cookie and (IPv6) the
    // message's transaction id: the same call encodes and decodes.
    void xorWith(const stunMessage& message);
    bool read(ZODBase::byteBuffer* buf) override;
    void write(ZODBase::byteBuffer* buf) const override;
    stunAttribute* clone() const override { return new stunAddressAttribute(*this); }

private:
    uint8_t m_family;
    uint16_t m_port;
    ZODBase::IPAddress m_ip;
};

class stunUInt32Attribute : public stunAttribute {
public:
    explicit stunUInt32Attribute(uint16_t type) : stunAttribute(type, 4), m_bits(0) {}
    uint32_t value() const { return m_bits; }
    void setValue(uint32_t bits) { m_bits = bits; }
    bool getBit(int index) const;
    void setBit(int index, bool flag);
    bool read(ZODBase::byteBuffer* buf) override;
    void write(ZODBase::byteBuffer* buf) const override;
    stunAttribute* clone() const override { return new stunUInt32Attribute(*this); }

private:
    uint32_t m_bits;
};

class stunByteStringAttribute : public stunAttribute {
public:
    explicit stunByteStringAttribute(uint16_t type) : stunAttribute(type, 0) {}
    const char* bytes() const { return m_bytes.data(); }
    std::string getString() const { return m_bytes; }
    void setBytes(const char* bytes, size_t length);
    void copyBytes(const char* bytes, size_t length) { setBytes(bytes, length); }
    void setString(const std::string& text) { setBytes(text.data(), text.size()); }
    uint8_t getByte(int index) const;
    void setByte(int index, uint8_t value);
    bool read(ZODBase::byteBuffer* buf) override;
    void write(ZODBase::byteBuffer* buf) const override;
    stunAttribute* clone() const override { return new stunByteStringAttribute(*this); }

private:
    std::string m_bytes;
};

class stunErrorCodeAttribute : public stunAttribute {
public:
    stunErrorCodeAttribute() : stunAttribute(STUN_ATTR_ERROR_CODE, 4), m_class(0), m_number(0) {}
    uint8_t errorClass() const { return m_class; }
    uint8_t number() const { return m_number; }
    // The code as ports compare it: class * 256 + number.
    int code() const { return m_class * 256 + m_number; }
    // class = bits 8-10, number = bits 0-7 of code.
    void setCode(int code);
    const std::string& reason() const { return m_reason; }
    void setReason(const std::string& text);
    bool read(ZODBase::byteBuffer* buf) override;
    void write(ZODBase::byteBuffer* buf) const override;
    stunAttribute* clone() const override { return new stunErrorCodeAttribute(*this); }

private:
    uint8_t m_class;
    uint8_t m_number;
    std::string m_reason;
};

class stunUInt16ListAttribute : public stunAttribute {
public:
    explicit stunUInt16ListAttribute(uint16_t type) : stunAttribute(type, 0) {}
    size_t size() const { return m_types.size(); }
    uint16_t at(size_t i) const { return m_types[i]; }
    void addType(uint16_t value);
    bool read(ZODBase::byteBuffer* buf) override;
    void write(ZODBase::byteBuffer* buf) const override;
    stunAttribute* clone() const override { return new stunUInt16ListAttribute(*this); }

private:
    std::vector<uint16_t> m_types;
};

class stunTransportPrefsAttribute : public stunAttribute {
public:
    stunTransportPrefsAttribute();
    stunTransportPrefsAttribute(const stunTransportPrefsAttribute& other);
    int preferenceType() const { return m_typ; }
    void setPreferenceType(int typ) { m_typ = typ & 3; }
    bool preferenceAddressPresent() const { return m_address != nullptr; }
    const stunAddressAttribute* preferenceAddress() const { return m_address.get(); }
    // An address sets P and length 12 (24 for IPv6); none clears P, length 4.
    void setPreferenceAddress(const stunAddressAttribute* address);
    bool read(ZODBase::byteBuffer* buf) override;
    void write(ZODBase::byteBuffer* buf) const override;
    stunAttribute* clone() const override { return new stunTransportPrefsAttribute(*this); }

private:
    int m_typ;
    std::unique_ptr<stunAddressAttribute> m_address;
};

class stunMessage {
public:
    stunMessage();
    ~stunMessage();
    stunMessage(const stunMessage&) = delete;
    stunMessage& operator=(const stunMessage&) = delete;

    uint16_t classBits() const { return m_classBits; }
    void setClassBits(uint16_t bits) { m_classBits = bits & 0x0110; }
    uint16_t type() const { return m_type; }
    void setType(uint16_t type) { m_type = type; }
    uint16_t length() const { return m_length; }
    const std::string& transactionId() const { return m_transactionId; }
    void setTransactionId(const std::string& id);
    int framing() const { return m_framing; }
    void setFraming(int framing) { m_framing = framing; }

    size_t attributeCount() const { return m_attributes.size(); }
    const stunAttribute* attributeAt(size_t i) const { return m_attributes[i].get(); }
    // Takes ownership; length grows by 4 + value length (+ padding in RFC 5389 framing).
    void addAttribute(stunAttribute* attribute);

    const stunAddressAttribute* getAddress(uint16_t type) const;
    const stunUInt32Attribute* getUInt32(uint16_t type) const;
    const stunByteStringAttribute* getByteString(uint16_t type) const;
    const stunErrorCodeAttribute* getErrorCode() const;
    const stunUInt16ListAttribute* getUnknownAttributes() const;
    const stunTransportPrefsAttribute* getTransportPrefs() const;

    // False on a short header, a refused or overlong attribute or a length
    // mismatch; bytes after the message stay in the buffer.
    bool read(ZODBase::byteBuffer* buf);
    void write(ZODBase::byteBuffer* buf) const;

    uint16_t responseType() const;
    uint16_t errorResponseType() const;

private:
    const stunAttribute* find(uint16_t type) const;

    uint16_t m_classBits;
    uint16_t m_type;
    uint16_t m_length;
    std::string m_transactionId;
    int m_framing;
    std::vector<std::unique_ptr<stunAttribute>> m_attributes;
};

// Types whose address goes XORed on the wire.
bool stunIsXorAddressType(uint16_t type);

}  // namespace RIVU2D
