#include "JsonWriter.h"

namespace tessarine::json {

namespace {

constexpr char hex[] = "0123456789abcdef";

char* writeUnicodeEscape(char* p, char16_t unit) {
    *p++ = '\\';
    *p++ = 'u';
    *p++ = hex[(unit >> 12) & 0xf];
    *p++ = hex[(unit >> 8) & 0xf];
    *p++ = hex[(unit >> 4) & 0xf];
    *p++ = hex[unit & 0xf];
    return p;
}

// Whether the ASCII unit goes out as itself.
constexpr bool plainAscii(char16_t unit) {
    return unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\';
}

}  // namespace

void appendString(QByteArray& out, QStringView text) {
    // At most three bytes for each UTF-16 unit (a surrogate pair is four for two; an escape six
    // for one, which is rare and grows the array as it must), plus the quotes.
    const qsizetype start = out.size();
    out.resize(start + text.size() * 3 + 2);
    char* begin = out.data();
    char* p = begin + start;
    char* capacityEnd = begin + out.size();
    *p++ = '"';
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    // Six bytes for a unit that had three reserved: room for it and for the rest at most.
    const auto makeRoom = [&] {
        const qsizetype used = p - begin;
        const qsizetype needed = used + 6 + (end - s) * 3 + 1;
        if (needed <= capacityEnd - begin)
            return;
        out.resize(needed + (end - s));
        begin = out.data();
        capacityEnd = begin + out.size();
        p = begin + used;
    };
    while (s < end) {
        // The common case: a run of plain ASCII.
        while (s < end && plainAscii(*s))
            *p++ = char(*s++);
        if (s == end)
            break;
        const char16_t unit = *s++;
        if (unit < 0x80) {
            const char* escape = nullptr;
            switch (unit) {
                case u'"':
                    escape = "\\\"";
                    break;
                case u'\\':
                    escape = "\\\\";
                    break;
                case u'\b':
                    escape = "\\b";
                    break;
                case u'\f':
                    escape = "\\f";
                    break;
                case u'\n':
                    escape = "\\n";
                    break;
                case u'\r':
                    escape = "\\r";
                    break;
                case u'\t':
                    escape = "\\t";
                    break;
                default:
                    break;
            }
            if (escape) {
                *p++ = escape[0];
                *p++ = escape[1];
            } else {
                makeRoom();
                p = writeUnicodeEscape(p, unit);
            }
        } else if (unit < 0x800) {
            *p++ = char(0xc0 | (unit >> 6));
            *p++ = char(0x80 | (unit & 0x3f));
        } else if (unit >= 0xd800 && unit < 0xdc00 && s < end && *s >= 0xdc00 && *s < 0xe000) {
            const char32_t cp =
                0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(*s++) - 0xdc00);
            *p++ = char(0xf0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3f));
            *p++ = char(0x80 | ((cp >> 6) & 0x3f));
            *p++ = char(0x80 | (cp & 0x3f));
        } else if (unit >= 0xd800 && unit < 0xe000) {
            // A lone surrogate has no UTF-8 form: escaped, as Qt's writer does.
            makeRoom();
            p = writeUnicodeEscape(p, unit);
        } else {
            *p++ = char(0xe0 | (unit >> 12));
            *p++ = char(0x80 | ((unit >> 6) & 0x3f));
            *p++ = char(0x80 | (unit & 0x3f));
        }
    }
    *p++ = '"';
    out.truncate(p - begin);
}

void BodyWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_)
        bytes_.append(',');
    first_ = false;
}

BodyWriter& BodyWriter::beginObject() {
    separate();
    bytes_.append('{');
    first_ = true;
    return *this;
}

BodyWriter& BodyWriter::endObject() {
    bytes_.append('}');
    first_ = false;
    return *this;
}

BodyWriter& BodyWriter::beginArray() {
    separate();
    bytes_.append('[');
    first_ = true;
    return *this;
}

BodyWriter& BodyWriter::endArray() {
    bytes_.append(']');
    first_ = false;
    return *this;
}

BodyWriter& BodyWriter::key(const char* name) {
    separate();
    // Keys are the caller's own ASCII names: nothing to escape.
    bytes_.append('"').append(name).append("\":");
    afterKey_ = true;
    return *this;
}

BodyWriter& BodyWriter::string(QStringView text) {
    separate();
    appendString(bytes_, text);
    return *this;
}

BodyWriter& BodyWriter::number(qint64 number) {
    separate();
    bytes_.append(QByteArray::number(number));
    return *this;
}

BodyWriter& BodyWriter::boolean(bool flag) {
    separate();
    bytes_.append(flag ? "true" : "false");
    return *this;
}

}  // namespace tessarine::json
