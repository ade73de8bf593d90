#include "libjingle/stunmsg/stun_message.h"

#include <sys/socket.h>

#include <cassert>
#include <cstring>

#include "libjingle/log/p2p_log.h"

namespace RIVU2D {

using ZODBase::byteBuffer;
using ZODBase::kP2PLogError;
using ZODBase::kP2PLogWarn;

namespace {

const char kStunMsgPrefix[kStunConfusionPrefixLength] = {'\x06', '\xE4', '\x82', '\xD5',
                                                          '\x29', '\xB4', '\x99', '\xC7'};

enum StunMsgValueClass { kStunMsgAddress, kStunMsgUInt32, kStunMsgBytes, kStunMsgError,
                         kStunMsgList, kStunMsgPrefs, kStunMsgRefused };

StunMsgValueClass StunMsgClassOf(uint16_t type) {
    switch (type) {
    case STUN_ATTR_MAPPED_ADDRESS: case STUN_ATTR_RESPONSE_ADDRESS: case STUN_ATTR_SOURCE_ADDRESS:
    case STUN_ATTR_CHANGED_ADDRESS: case STUN_ATTR_REFLECTED_FROM: case STUN_ATTR_ALTERNATE_SERVER:
    case STUN_ATTR_DESTINATION_ADDRESS: case STUN_ATTR_PEER_ADDRESS:
    case STUN_ATTR_XOR_RELAYED_ADDRESS: case STUN_ATTR_XOR_MAPPED_ADDRESS:
    case STUN_ATTR_XOR_MAPPED_ADDRESS_OLD:
        return kStunMsgAddress;
    case STUN_ATTR_CHANGE_REQUEST: case STUN_ATTR_LIFETIME: case STUN_ATTR_BANDWIDTH:
    case STUN_ATTR_OPTIONS:
        return kStunMsgUInt32;
    case STUN_ATTR_USERNAME: case STUN_ATTR_PASSWORD: case STUN_ATTR_MESSAGE_INTEGRITY:
    case STUN_ATTR_MAGIC_COOKIE: case STUN_ATTR_DATA: case STUN_ATTR_REALM: case STUN_ATTR_NONCE:
    case STUN_ATTR_SOFTWARE: case STUN_ATTR_RELAY_EXTENSION_1: case STUN_ATTR_RELAY_EXTENSION_2:
        return kStunMsgBytes;
    case STUN_ATTR_ERROR_CODE:
        return kStunMsgError;
    case STUN_ATTR_UNKNOWN_ATTRIBUTES:
        return kStunMsgList;
    case STUN_ATTR_TRANSPORT_PREFERENCES:
        return kStunMsgPrefs;
    default:
        return kStunMsgRefused;
    }
}

// Value lengths a receiver accepts for each type.
bool StunMsgLengthAccepted(uint16_t type, uint16_t length) {
    switch (StunMsgClassOf(type)) {
    case kStunMsgAddress: return length == 8 || length == 20;
    case kStunMsgUInt32: return length == 4;
    case kStunMsgBytes:
        if (type == STUN_ATTR_MESSAGE_INTEGRITY) return length == 20;
        if (type == STUN_ATTR_DATA || type == STUN_ATTR_REALM || type == STUN_ATTR_NONCE ||
            type == STUN_ATTR_SOFTWARE) {
            return true;
        }
        return length % 4 == 0;
    case kStunMsgError: return length >= 4;
    case kStunMsgList: return length % 2 == 0;
    case kStunMsgPrefs: return length == 4 || length == 12;
    case kStunMsgRefused: return false;
    }
    return false;
}

size_t StunMsgPadding(size_t length) { return (4 - length % 4) % 4; }

}  // namespace

std::string stunConfusionPrefix() { return std::string(kStunMsgPrefix, sizeof(kStunMsgPrefix)); }

bool stripConfusionPrefix(const char** data, size_t* size) {
    if (*size < kStunConfusionPrefixLength + 1) return false;
    if (std::memcmp(*data, kStunMsgPrefix, kStunConfusionPrefixLength) != 0) return false;
    *data += kStunConfusionPrefixLength;
    *size -= kStunConfusionPrefixLength;
    return true;
}

bool stunIsXorAddressType(uint16_t type) {
    return type == STUN_ATTR_XOR_RELAYED_ADDRESS || type == STUN_ATTR_XOR_MAPPED_ADDRESS ||
           type == STUN_ATTR_XOR_MAPPED_ADDRESS_OLD;
}

// --- factories ---------------------------------------------------------------

stunAttribute* stunAttribute::create(uint16_t type, uint16_t length) {
    if (!StunMsgLengthAccepted(type, length)) return nullptr;
    stunAttribute* attr = nullptr;
    switch (StunMsgClassOf(type)) {
    case kStunMsgAddress: attr = new stunAddressAttribute(type); break;
    case kStunMsgUInt32: attr = new stunUInt32Attribute(type); break;
    case kStunMsgBytes: attr = new stunByteStringAttribute(type); break;
    case kStunMsgError: attr = new stunErrorCodeAttribute(); break;
    case kStunMsgList: attr = new stunUInt16ListAttribute(type); break;
    case kStunMsgPrefs: attr = new stunTransportPrefsAttribute(); break;
    case kStunMsgRefused: return nullptr;
    }
    attr->setLength(length);
    return attr;
}

stunAddressAttribute* stunAttribute::createAddress(uint16_t type) {
    assert(StunMsgClassOf(type) == kStunMsgAddress && !stunIsXorAddressType(type));
    return new stunAddressAttribute(type);
}

stunUInt32Attribute* stunAttribute::createUInt32(uint16_t type) {
    assert(StunMsgClassOf(type) == kStunMsgUInt32 || type == STUN_ATTR_CHANNEL_NUMBER ||
           type == STUN_ATTR_REQUESTED_TRANSPORT);
    return new stunUInt32Attribute(type);
}

stunByteStringAttribute* stunAttribute::createByteString(uint16_t type) {
    assert(StunMsgClassOf(type) == kStunMsgBytes);
    return new stunByteStringAttribute(type);
}

stunErrorCodeAttribute* stunAttribute::createErrorCode() { return new stunErrorCodeAttribute(); }

stunUInt16ListAttribute* stunAttribute::createUnknownAttributes() {
    return new stunUInt16ListAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES);
}

stunTransportPrefsAttribute* stunAttribute::createTransportPrefs() {
    return new stunTransportPrefsAttribute();
}

// --- address -------------------------------------------------------------------

stunAddressAttribute::stunAddressAttribute(uint16_t type)
    : stunAttribute(type, 8), m_family(STUN_ADDRESS_IPV4), m_port(0) {}

void stunAddressAttribute::setIP(const ZODBase::IPAddress& ip) {
    m_ip = ip;
    if (ip.family() == AF_INET6) {
        m_family = STUN_ADDRESS_IPV6;
        setLength(20);
    } else {
        m_family = STUN_ADDRESS_IPV4;
        setLength(8);
    }
}

void stunAddressAttribute::setAddress(const ZODBase::socketAddress& address) {
    setIP(address.ip());
    m_port = address.port();
}

void stunAddressAttribute::xorWith(const stunMessage& message) {
    m_port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
    uint8_t mask[16];
    mask[0] = static_cast<uint8_t>(kStunMagicCookie >> 24);
    mask[1] = static_cast<uint8_t>(kStunMagicCookie >> 16);
    mask[2] = static_cast<uint8_t>(kStunMagicCookie >> 8);
    mask[3] = static_cast<uint8_t>(kStunMagicCookie);
    std::memcpy(mask + 4, message.transactionId().data() + 4, 12);
    uint8_t bytes[16];
    std::memcpy(bytes, m_ip.bytes(), 16);
    if (m_ip.family() == AF_INET) {
        for (int i = 0; i < 4; ++i) bytes[i] ^= mask[i];
        in_addr v4;
        std::memcpy(&v4, bytes, 4);
        m_ip = ZODBase::IPAddress(v4);
    } else if (m_ip.family() == AF_INET6) {
        for (int i = 0; i < 16; ++i) bytes[i] ^= mask[i];
        in6_addr v6;
        std::memcpy(&v6, bytes, 16);
        m_ip = ZODBase::IPAddress(v6);
    }
}

bool stunAddressAttribute::read(byteBuffer* buf) {
    uint8_t zero = 0, family = 0;
    uint16_t port = 0;
    if (!buf->readUInt8(&zero) || !buf->readUInt8(&family) || !buf->readUInt16(&port)) return false;
    if (family == STUN_ADDRESS_IPV4) {
        if (length() != 8) return false;
        in_addr v4;
        if (!buf->readBytes(reinterpret_cast<char*>(&v4), 4)) return false;
        m_ip = ZODBase::IPAddress(v4);
    } else if (family == STUN_ADDRESS_IPV6) {
        if (length() != 20) return false;
        in6_addr v6;
        if (!buf->readBytes(reinterpret_cast<char*>(&v6), 16)) return false;
        m_ip = ZODBase::IPAddress(v6);
    } else {
        return false;
    }
    m_family = family;
    m_port = port;
    return true;
}

void stunAddressAttribute::write(byteBuffer* buf) const {
    buf->writeUInt8(0);
    buf->writeUInt8(m_family);
    buf->writeUInt16(m_port);
    if (m_family == STUN_ADDRESS_IPV6) {
        buf->writeBytes(reinterpret_cast<const char*>(m_ip.bytes()), 16);
    } else {
        buf->writeBytes(reinterpret_cast<const char*>(m_ip.bytes()), 4);
    }
}

// --- u32 -------------------------------------------------------------------------

bool stunUInt32Attribute::getBit(int index) const {
    assert((0 <= index) && (index < 32));
    return (m_bits >> index) & 1;
}

void stunUInt32Attribute::setBit(int index, bool flag) {
    assert((0 <= index) && (index < 32));
    m_bits = (m_bits & ~(1u << index)) | (static_cast<uint32_t>(flag) << index);
}

bool stunUInt32Attribute::read(byteBuffer* buf) { return buf->readUInt32(&m_bits); }

void stunUInt32Attribute::write(byteBuffer* buf) const { buf->writeUInt32(m_bits); }

// --- byte string -------------------------------------------------------------------

void stunByteStringAttribute::setBytes(const char* bytes, size_t length) {
    if (length > 0xFFFF) length = 0xFFFF;
    m_bytes.assign(bytes, length);
    setLength(static_cast<uint16_t>(length));
}

uint8_t stunByteStringAttribute::getByte(int index) const {
    assert((0 <= index) && (index < length()));
    return static_cast<uint8_t>(m_bytes[index]);
}

void stunByteStringAttribute::setByte(int index, uint8_t value) {
    assert((0 <= index) && (index < length()));
    m_bytes[index] = static_cast<char>(value);
}

bool stunByteStringAttribute::read(byteBuffer* buf) { return buf->readString(&m_bytes, length()); }

void stunByteStringAttribute::write(byteBuffer* buf) const { buf->writeString(m_bytes); }

// --- error code ----------------------------------------------------------------------

void stunErrorCodeAttribute::setCode(int code) {
    m_class = static_cast<uint8_t>((code >> 8) & 7);
    m_number = static_cast<uint8_t>(code & 0xFF);
}

void stunErrorCodeAttribute::setReason(const std::string& text) {
    m_reason = text.substr(0, 0xFFFF - 4);
    setLength(static_cast<uint16_t>(m_reason.size() + 4));
}

bool stunErrorCodeAttribute::read(byteBuffer* buf) {
    uint32_t value = 0;
    if (!buf->readUInt32(&value)) return false;
    if (value > 0x7FF) P2P_LOG(kP2PLogWarn, "error-code bits not zero");
    m_class = static_cast<uint8_t>((value >> 8) & 7);
    m_number = static_cast<uint8_t>(value & 0xFF);
    return buf->readString(&m_reason, length() - 4);
}

void stunErrorCodeAttribute::write(byteBuffer* buf) const {
    buf->writeUInt32((static_cast<uint32_t>(m_class) << 8) | m_number);
    buf->writeString(m_reason);
}

// --- u16 list -------------------------------------------------------------------------

void stunUInt16ListAttribute::addType(uint16_t value) {
    m_types.push_back(value);
    setLength(static_cast<uint16_t>(m_types.size() * 2));
}

bool stunUInt16ListAttribute::read(byteBuffer* buf) {
    m_types.clear();
    for (size_t i = 0; i < length() / 2u; ++i) {
        uint16_t value = 0;
        if (!buf->readUInt16(&value)) return false;
        m_types.push_back(value);
    }
    return true;
}

void stunUInt16ListAttribute::write(byteBuffer* buf) const {
    for (uint16_t value : m_types) buf->writeUInt16(value);
}

// --- transport preferences -------------------------------------------------------------

stunTransportPrefsAttribute::stunTransportPrefsAttribute()
    : stunAttribute(STUN_ATTR_TRANSPORT_PREFERENCES, 4), m_typ(0) {}

stunTransportPrefsAttribute::stunTransportPrefsAttribute(const stunTransportPrefsAttribute& other)
    : stunAttribute(other), m_typ(other.m_typ),
      m_address(other.m_address ? new stunAddressAttribute(*other.m_address) : nullptr) {}

void stunTransportPrefsAttribute::setPreferenceAddress(const stunAddressAttribute* address) {
    if (address) {
        m_address.reset(new stunAddressAttribute(*address));
        setLength(static_cast<uint16_t>(4 + address->length()));
    } else {
        m_address.reset();
        setLength(4);
    }
}

bool stunTransportPrefsAttribute::read(byteBuffer* buf) {
    uint32_t value = 0;
    if (!buf->readUInt32(&value)) return false;
    if (value > 7) P2P_LOG(kP2PLogWarn, "transport-preferences bits not zero");
    m_typ = static_cast<int>(value & 3);
    const bool p = (value & 4) != 0;
    if (p && m_typ == 3) P2P_LOG(kP2PLogWarn, "transport-preferences imcompatible P and Typ");
    if (!p) {
        m_address.reset();
        return length() == 4;
    }
    if (length() != 12 && length() != 24) return false;
    // The nested address has the rest of the value as its length.
    std::unique_ptr<stunAddressAttribute> address(
        new stunAddressAttribute(STUN_ATTR_MAPPED_ADDRESS));
    if (length() == 24) address->setIP(ZODBase::IPAddress(in6addr_any));
    if (!address->read(buf)) return false;
    m_address = std::move(address);
    return true;
}

void stunTransportPrefsAttribute::write(byteBuffer* buf) const {
    buf->writeUInt32(static_cast<uint32_t>(m_typ) | (m_address ? 4u : 0u));
    if (m_address) m_address->write(buf);
}

// --- message ----------------------------------------------------------------------------

stunMessage::stunMessage()
    : m_classBits(0), m_type(0), m_length(0), m_transactionId(kStunTransactionIdLength, '0'),
      m_framing(STUN_FRAMING_CLASSIC) {}

stunMessage::~stunMessage() = default;

void stunMessage::setTransactionId(const std::string& id) {
    assert(id.size() == 16 && "str.size() == 16");
    m_transactionId = id;
}

void stunMessage::addAttribute(stunAttribute* attribute) {
    size_t grow = 4u + attribute->length();
    if (m_framing == STUN_FRAMING_RFC5389) grow += StunMsgPadding(attribute->length());
    m_length = static_cast<uint16_t>(m_length + grow);
    m_attributes.emplace_back(attribute);
}

const stunAttribute* stunMessage::find(uint16_t type) const {
    for (const auto& a : m_attributes) {
        if (a->type() == type) return a.get();
    }
    return nullptr;
}

const stunAddressAttribute* stunMessage::getAddress(uint16_t type) const {
    assert(StunMsgClassOf(type) == kStunMsgAddress);
    return static_cast<const stunAddressAttribute*>(find(type));
}

const stunUInt32Attribute* stunMessage::getUInt32(uint16_t type) const {
    assert(StunMsgClassOf(type) == kStunMsgUInt32);
    return static_cast<const stunUInt32Attribute*>(find(type));
}

const stunByteStringAttribute* stunMessage::getByteString(uint16_t type) const {
    assert(StunMsgClassOf(type) == kStunMsgBytes);
    return static_cast<const stunByteStringAttribute*>(find(type));
}

const stunErrorCodeAttribute* stunMessage::getErrorCode() const {
    return static_cast<const stunErrorCodeAttribute*>(find(STUN_ATTR_ERROR_CODE));
}

const stunUInt16ListAttribute* stunMessage::getUnknownAttributes() const {
    return static_cast<const stunUInt16ListAttribute*>(find(STUN_ATTR_UNKNOWN_ATTRIBUTES));
}

const stunTransportPrefsAttribute* stunMessage::getTransportPrefs() const {
    // A written CHANNEL-NUMBER is a u32 of the same type: only a read one is a preference.
    const stunAttribute* a = find(STUN_ATTR_TRANSPORT_PREFERENCES);
    return dynamic_cast<const stunTransportPrefsAttribute*>(a);
}

bool stunMessage::read(byteBuffer* buf) {
    uint16_t field = 0;
    if (!buf->readUInt16(&field)) return false;
    if (m_framing == STUN_FRAMING_RFC5389) {
        m_classBits = field & 0x0110;
        m_type = field & 0x000F;
    } else {
        m_type = field;
    }
    if (!buf->readUInt16(&m_length)) return false;
    std::string id;
    if (!buf->readString(&id, kStunTransactionIdLength)) return false;
    m_transactionId = id;
    if (buf->length() < m_length) return false;

    const size_t behind = buf->length() - m_length;
    while (buf->length() > behind) {
        uint16_t attrType = 0, attrLength = 0;
        if (!buf->readUInt16(&attrType) || !buf->readUInt16(&attrLength)) return false;
        std::unique_ptr<stunAttribute> attr(stunAttribute::create(attrType, attrLength));
        if (!attr) return false;
        if (!attr->read(buf)) return false;
        if (m_framing == STUN_FRAMING_RFC5389) {
            const size_t pad = StunMsgPadding(attrLength);
            if (pad > buf->length()) return false;
            buf->consume(pad);
        }
        m_attributes.push_back(std::move(attr));
    }
    if (buf->length() != behind) {
        P2P_LOG(kP2PLogError, "wrong message length(%d != %d)",
                static_cast<int>(m_length + behind - buf->length()), static_cast<int>(m_length));
        return false;
    }
    // The XOR forms are kept decoded; write encodes them again.
    for (auto& a : m_attributes) {
        if (stunIsXorAddressType(a->type())) static_cast<stunAddressAttribute*>(a.get())->xorWith(*this);
    }
    return true;
}

void stunMessage::write(byteBuffer* buf) const {
    buf->writeUInt16(m_framing == STUN_FRAMING_RFC5389 ? (m_classBits | m_type) : m_type);
    buf->writeUInt16(m_length);
    buf->writeString(m_transactionId);
    for (const auto& a : m_attributes) {
        buf->writeUInt16(a->type());
        buf->writeUInt16(a->length());
        if (stunIsXorAddressType(a->type())) {
            stunAddressAttribute encoded(*static_cast<const stunAddressAttribute*>(a.get()));
            encoded.xorWith(*this);
            encoded.write(buf);
        } else {
            a->write(buf);
        }
        if (m_framing == STUN_FRAMING_RFC5389) {
            for (size_t i = StunMsgPadding(a->length()); i > 0; --i) buf->writeUInt8(0);
        }
    }
}

uint16_t stunMessage::responseType() const {
    switch (m_type) {
    case STUN_SHARED_SECRET_REQUEST: return STUN_SHARED_SECRET_RESPONSE;
    case STUN_ALLOCATE_REQUEST:
        return m_framing == STUN_FRAMING_RFC5389 ? STUN_ALLOCATE_REQUEST : STUN_ALLOCATE_RESPONSE;
    case STUN_SEND_REQUEST:
        return m_framing == STUN_FRAMING_RFC5389 ? STUN_SEND_REQUEST : STUN_SEND_RESPONSE;
    case STUN_CHANNEL_BIND_REQUEST: return STUN_CHANNEL_BIND_REQUEST;
    default: return STUN_BINDING_RESPONSE;
    }
}

uint16_t stunMessage::errorResponseType() const {
    switch (m_type) {
    case STUN_SHARED_SECRET_REQUEST: return STUN_SHARED_SECRET_ERROR_RESPONSE;
    case STUN_ALLOCATE_REQUEST: return STUN_ALLOCATE_ERROR_RESPONSE;
    case STUN_SEND_REQUEST: return STUN_SEND_ERROR_RESPONSE;
    default: return STUN_BINDING_ERROR_RESPONSE;
    }
}

}  // namespace RIVU2D
