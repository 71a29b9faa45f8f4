#pragma once

// The JSON view (foundation/JsonView.h) over simdjson's parsed documents: records read straight
// from JSON text, an order of magnitude faster than parsing into Qt's objects first. simdjson is a
// heavy header: include this only in the few sources that decode JSON text.

#include <simdjson.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Json.h"

namespace tessarine::decoding {

namespace simd {
using simdjson::dom::element;
using simdjson::dom::element_type;

// The object or array an element holds, as a value: a range-for straight over
// `get_object().value_unsafe()` would iterate a reference into a temporary that is already gone.
inline simdjson::dom::object object(element e) {
    return e.get_object().value_unsafe();
}
inline simdjson::dom::array array(element e) {
    return e.get_array().value_unsafe();
}
}  // namespace simd

class SimdJsonView {
public:
    SimdJsonView() = default;
    explicit SimdJsonView(simd::element e) : e_(e), present_(true) {}

    bool isAbsent() const { return !present_; }
    bool isNull() const { return present_ && e_.type() == simd::element_type::NULL_VALUE; }
    bool isString() const { return present_ && e_.type() == simd::element_type::STRING; }
    QString string() const {
        const std::string_view s = e_.get_string().value_unsafe();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    bool isNumber() const {
        if (!present_)
            return false;
        const auto t = e_.type();
        return t == simd::element_type::INT64 || t == simd::element_type::UINT64 ||
               t == simd::element_type::DOUBLE;
    }
    double number() const {
        switch (e_.type()) {
            case simd::element_type::INT64:
                return double(e_.get_int64().value_unsafe());
            case simd::element_type::UINT64:
                return double(e_.get_uint64().value_unsafe());
            default:
                return e_.get_double().value_unsafe();
        }
    }
    std::optional<qint64> exactInteger() const {
        if (e_.type() == simd::element_type::INT64)
            return e_.get_int64().value_unsafe();
        return json::exactInteger(number());
    }
    bool isBool() const { return present_ && e_.type() == simd::element_type::BOOL; }
    bool boolean() const { return e_.get_bool().value_unsafe(); }
    bool isObject() const { return present_ && e_.type() == simd::element_type::OBJECT; }
    // The first member of that name (Qt's object keeps the last of a repeated key instead).
    SimdJsonView member(const char* key) const {
        if (!isObject())
            return {};
        simd::element value;
        if (e_.get_object().value_unsafe().at_key(key).get(value))
            return {};
        return SimdJsonView(value);
    }
    bool contains(const char* key) const { return !member(key).isAbsent(); }
    // In the order of the text.
    template <typename F>
    void forEachMember(F&& f) const {
        for (const auto field : simd::object(e_)) {
            f(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
              SimdJsonView(field.value));
        }
    }
    bool isArray() const { return present_ && e_.type() == simd::element_type::ARRAY; }
    qsizetype elementCount() const { return qsizetype(e_.get_array().value_unsafe().size()); }
    template <typename F>
    void forEachElement(F&& f) const {
        for (const simd::element item : simd::array(e_))
            f(SimdJsonView(item));
    }
    QJsonObject toJsonObject() const { return toQt(e_).toObject(); }
    QJsonValue toJsonValue() const { return toQt(e_); }
    std::optional<QUuid> uuid() const { return json::uuidFromText(e_.get_string().value_unsafe()); }
    bool equals(std::string_view utf8) const { return e_.get_string().value_unsafe() == utf8; }
    QString firstCharacter() const {
        const std::string_view s = e_.get_string().value_unsafe();
        if (s.empty())
            return QString();
        // The lead byte tells the length of the first UTF-8 sequence; simdjson has validated it.
        const auto lead = static_cast<unsigned char>(s[0]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        return QString::fromUtf8(s.data(), qsizetype(std::min(length, s.size())));
    }
    template <typename F>
    bool accepts(F&& f) const {
        return f(e_.get_string().value_unsafe());
    }
    // The element itself, for readers that walk it their own way; only of a present value.
    simd::element element() const { return e_; }
    const char* kindName() const {
        if (!present_)
            return "nothing";
        switch (e_.type()) {
            case simd::element_type::OBJECT:
                return "an object";
            case simd::element_type::ARRAY:
                return "a list";
            case simd::element_type::STRING:
                return "a text";
            case simd::element_type::INT64:
            case simd::element_type::UINT64:
            case simd::element_type::DOUBLE:
                return "a number";
            case simd::element_type::BOOL:
                return "a boolean";
            case simd::element_type::NULL_VALUE:
                return "null";
        }
        return "nothing";
    }

private:
    static QJsonValue toQt(simd::element e) {
        switch (e.type()) {
            case simd::element_type::OBJECT: {
                QJsonObject o;
                for (const auto field : simd::object(e)) {
                    o.insert(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
                             toQt(field.value));
                }
                return o;
            }
            case simd::element_type::ARRAY: {
                QJsonArray a;
                for (const simd::element item : simd::array(e))
                    a.append(toQt(item));
                return a;
            }
            case simd::element_type::STRING:
                return SimdJsonView(e).string();
            case simd::element_type::INT64:
                return qint64(e.get_int64().value_unsafe());
            case simd::element_type::UINT64:
                return double(e.get_uint64().value_unsafe());
            case simd::element_type::DOUBLE:
                return e.get_double().value_unsafe();
            case simd::element_type::BOOL:
                return e.get_bool().value_unsafe();
            case simd::element_type::NULL_VALUE:
                return QJsonValue(QJsonValue::Null);
        }
        return QJsonValue(QJsonValue::Null);
    }

    simd::element e_;
    bool present_ = false;
};

namespace simd {

// Qt writes a double of 2^64 or more, below 1e21, as plain digits ("18446744073709552000"; likewise
// below -2^63), which simdjson refuses as an integer too large for 64 bits. The same text with ".0"
// after every such literal outside strings reads them as the doubles Qt meant.
inline bool fitsSixtyFourBits(std::string_view integer) {
    const bool negative = integer.starts_with('-');
    const std::string_view digits = negative ? integer.substr(1) : integer;
    // JSON has no leading zeros, so length and then text order compare magnitudes.
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

inline QByteArray withLongIntegersAsDoubles(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + 64);
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            out.append(c);
            if (c == '\\' && i + 1 < text.size())
                out.append(text.at(++i));
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        if (c != '-' && (c < '0' || c > '9')) {
            out.append(c);
            continue;
        }
        // A whole number token: sign, digits, fraction and exponent.
        qsizetype end = i;
        bool digitsOnly = true;
        while (end < text.size()) {
            const char t = text.at(end);
            const bool digit = t >= '0' && t <= '9';
            const bool leadingSign = t == '-' && end == i;
            const bool more = !digit && !leadingSign &&
                              (t == '.' || t == 'e' || t == 'E' || t == '+' || t == '-');
            if (!digit && !leadingSign && !more)
                break;
            if (more)
                digitsOnly = false;
            ++end;
        }
        out.append(text.constData() + i, end - i);
        if (digitsOnly &&
            !fitsSixtyFourBits(std::string_view(text.constData() + i, size_t(end - i)))) {
            out.append(".0");
        }
        i = end - 1;
    }
    return out;
}

}  // namespace simd

// simdjson refuses a \u escape of one half of a surrogate pair, which Qt's parser reads (its string
// keeps the half) and Qt's writer writes back as the same escape. A reader that must read all
// that Qt wrote reads such text with Qt's parser instead.
class UnpairedSurrogateError : public DecodingError {
public:
    using DecodingError::DecodingError;
};

// Parses `text` with this thread's parser, which keeps its buffers between documents; the view
// stays valid until the next parse on the same thread. Text with SIMDJSON_PADDING bytes of spare
// capacity after its end is read without a copy. Throws DecodingError on text that is not JSON
// (UnpairedSurrogateError where a string's escape is what simdjson refuses).
inline SimdJsonView parseJsonText(const QByteArray& text) {
    // simdjson's own limit refuses an object at the 1024th level, which Qt's parser accepts and
    // Qt's writer writes: one level more lets everything Qt has written be read back here.
    constexpr size_t maxDepth = simdjson::DEFAULT_MAX_DEPTH + 1;
    thread_local simdjson::dom::parser parser;
    if (parser.max_depth() != maxDepth && parser.allocate(4096, maxDepth))
        throw std::bad_alloc();
    const bool padded = text.capacity() - text.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    simd::element root;
    auto error = parser.parse(text.constData(), size_t(text.size()), !padded).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        const QByteArray widened = simd::withLongIntegersAsDoubles(text);
        error = parser.parse(widened.constData(), size_t(widened.size()), true).get(root);
    }
    if (error) {
        const QString message = QStringLiteral("the data is not valid JSON (%1)")
                                    .arg(QLatin1String(simdjson::error_message(error)));
        if (error == simdjson::STRING_ERROR)
            throw UnpairedSurrogateError(message);
        throw DecodingError(message);
    }
    return SimdJsonView(root);
}

// `fast` of the parsed text; for text whose string escapes simdjson refuses and Qt's parser
// reads (half a surrogate pair, which Qt's writer keeps as its escape), `slow` of the object Qt
// read, so that what Qt wrote is read back. Both return the same type.
template <typename Fast, typename Slow>
auto decodeJsonText(const QByteArray& text, Fast fast, Slow slow) {
    try {
        return fast(parseJsonText(text));
    } catch (const UnpairedSurrogateError&) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw;
        return slow(document.object());
    }
}

}  // namespace tessarine::decoding
