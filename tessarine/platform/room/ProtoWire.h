#pragma once

// The protocol-buffer wire format, as far as the room service's signalling needs it: varints,
// 64-bit and 32-bit fixed fields, and length-delimited fields (strings, bytes, nested messages).
// The reader never trusts a length: every read is checked against what is left of the input.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessarine::room {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

class ProtoWriter {
public:
    // Scalars at their default value (zero, false, empty) are left out, as proto3 does.
    void uint(int field, uint64_t value);
    void sint(int field, int64_t value) { uint(field, uint64_t(value)); }
    void boolean(int field, bool value) { uint(field, value ? 1 : 0); }
    void string(int field, const QString& value) { bytes(field, value.toUtf8()); }
    void bytes(int field, const QByteArray& value);
    // Nested messages and repeated entries are written even when empty.
    void message(int field, const QByteArray& encoded);
    void repeatedString(int field, const QString& value) { message(field, value.toUtf8()); }

    const QByteArray& data() const { return out_; }

private:
    void tag(int field, WireType type);
    void varint(uint64_t value);
    QByteArray out_;
};

// Reads fields one at a time; `next` is false at the end of the input or at the first malformed
// byte (then `failed` tells which).
class ProtoReader {
public:
    explicit ProtoReader(const QByteArray& data) : data_(data) {}

    bool next();
    int field() const { return field_; }
    WireType type() const { return type_; }
    bool failed() const { return failed_; }

    // The current field's value; a value of the wrong wire type marks the input malformed.
    uint64_t uint();
    int64_t sint() { return int64_t(uint()); }
    bool boolean() { return uint() != 0; }
    QByteArray bytes();
    QString string() { return QString::fromUtf8(bytes()); }
    // Leaves the current field unread (unknown fields are skipped, as the format intends).
    void skip();

private:
    std::optional<uint64_t> readVarint();
    const QByteArray& data_;
    qsizetype at_ = 0;
    int field_ = 0;
    WireType type_ = WireType::Varint;
    bool failed_ = false;
    uint64_t scalar_ = 0;
    QByteArray payload_;
};

}  // namespace tessarine::room
