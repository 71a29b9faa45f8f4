/*
 * Encodes and decodes protobuf fields over a QByteArray. The writer appends a key, then a value,
 * to one growing buffer. The reader's next() decodes a whole field into member state, which the
 * typed getters then return, and one failure stops all further reading.
 */
#include "platform/room/ProtoWire.h"

namespace tessarine::room {

void ProtoWriter::tag(int field, WireType type) {
    varint((uint64_t(field) << 3) | uint64_t(type));
}

// Seven bits go out per byte, lowest first, with the top bit marking that more follow: 300 becomes
// 0xAC 0x02. A negative sint arrives here as a large unsigned value and takes ten bytes.
void ProtoWriter::varint(uint64_t value) {
    while (value >= 0x80) {
        out_.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out_.append(char(value));
}

void ProtoWriter::uint(int field, uint64_t value) {
    if (value == 0)
        return;
    tag(field, WireType::Varint);
    varint(value);
}

void ProtoWriter::bytes(int field, const QByteArray& value) {
    if (value.isEmpty())
        return;
    message(field, value);
}

void ProtoWriter::message(int field, const QByteArray& encoded) {
    tag(field, WireType::LengthDelimited);
    varint(uint64_t(encoded.size()));
    out_.append(encoded);
}

std::optional<uint64_t> ProtoReader::readVarint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at_ >= data_.size())
            return std::nullopt;
        const auto byte = uint8_t(data_[at_++]);
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;  // more than ten bytes
}

bool ProtoReader::next() {
    if (failed_ || at_ >= data_.size())
        return false;
    const auto key = readVarint();
    // Field numbers run from 1 to 2^29 - 1, so the cast to int below cannot overflow.
    if (!key || (*key >> 3) == 0 || (*key >> 3) > 536870911)
        return failed_ = true, false;
    field_ = int(*key >> 3);
    const auto type = int(*key & 7);
    // The fixed-width case ORs bytes into scalar_, so a value left from the previous field would
    // corrupt it.
    scalar_ = 0;
    payload_.clear();
    switch (type) {
        case int(WireType::Varint): {
            const auto value = readVarint();
            if (!value)
                return failed_ = true, false;
            scalar_ = *value;
            break;
        }
        case int(WireType::Fixed64):
        case int(WireType::Fixed32): {
            const int size = type == int(WireType::Fixed64) ? 8 : 4;
            if (data_.size() - at_ < size)
                return failed_ = true, false;
            // Fixed fields are little-endian: bytes 2C 01 00 00 give 300.
            for (int i = 0; i < size; ++i)
                scalar_ |= uint64_t(uint8_t(data_[at_ + i])) << (8 * i);
            at_ += size;
            break;
        }
        case int(WireType::LengthDelimited): {
            const auto length = readVarint();
            // Compared as unsigned before the cast, so a huge length cannot turn negative and move
            // at_ backwards.
            if (!length || *length > uint64_t(data_.size() - at_))
                return failed_ = true, false;
            payload_ = data_.mid(at_, qsizetype(*length));
            at_ += qsizetype(*length);
            break;
        }
        default:
            return failed_ = true, false;  // groups and reserved types
    }
    type_ = WireType(type);
    return true;
}

uint64_t ProtoReader::uint() {
    if (type_ == WireType::LengthDelimited) {
        // Setting failed_ also makes the following next() return false, so callers can check once
        // after their loop.
        failed_ = true;
        return 0;
    }
    return scalar_;
}

QByteArray ProtoReader::bytes() {
    if (type_ != WireType::LengthDelimited) {
        failed_ = true;
        return {};
    }
    return payload_;
}

// Nothing to do, because next() has already moved at_ past the field's value.
void ProtoReader::skip() {}

}  // namespace tessarine::room
