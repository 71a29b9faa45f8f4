// Reading meetings from JSON text with simdjson: the local archive is decoded whole on every
// request of the archive server, and Qt's parser is an order of magnitude slower on it.

#include <simdjson.h>

#include <QJsonArray>

#include "meetings/Meeting.h"
#include "meetings/MeetingDecoder.h"

namespace tessarine {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The object or array an element holds, as a value: a range-for straight over
// `get_object().value_unsafe()` would iterate a reference into a temporary that is already gone.
simdjson::dom::object object(element e) { return e.get_object().value_unsafe(); }
simdjson::dom::array array(element e) { return e.get_array().value_unsafe(); }

// Read-only view of one simdjson element, through which decoding::decodeMeeting walks the parsed
// text. A default-made view stands for an absent value. The is...() tests check for that first;
// the readers use value_unsafe(), which checks nothing, so a caller must ask the matching is...()
// before reading. A view refers to memory the parser owns and must not outlive the next parse on
// the same thread.
class SimdView {
public:
    SimdView() = default;
    explicit SimdView(element e) : e_(e), present_(true) {}

    bool isAbsent() const { return !present_; }
    bool isNull() const { return present_ && e_.type() == element_type::NULL_VALUE; }
    bool isString() const { return present_ && e_.type() == element_type::STRING; }
    QString string() const {
        const std::string_view s = e_.get_string().value_unsafe();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    // simdjson reports numbers under three types: 3 is INT64, 18446744073709551615 is UINT64 and
    // 3.0 is DOUBLE, so all three have to be accepted here.
    bool isNumber() const {
        if (!present_) return false;
        const auto t = e_.type();
        return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
    }
    double number() const {
        switch (e_.type()) {
            case element_type::INT64: return double(e_.get_int64().value_unsafe());
            case element_type::UINT64: return double(e_.get_uint64().value_unsafe());
            default: return e_.get_double().value_unsafe();
        }
    }
    // INT64 is returned without passing through double, which is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992. The two other types do go through
    // number(). The value must already be known to be a number.
    std::optional<qint64> exactInteger() const {
        if (e_.type() == element_type::INT64) return e_.get_int64().value_unsafe();
        return json::exactInteger(number());
    }
    bool isBool() const { return present_ && e_.type() == element_type::BOOL; }
    bool boolean() const { return e_.get_bool().value_unsafe(); }
    bool isObject() const { return present_ && e_.type() == element_type::OBJECT; }
    // A missing key and a parent that is not an object both give an absent view, so lookups can be
    // chained without a test at each step. A key whose value is null gives a present view for
    // which isNull() is true.
    SimdView member(const char* key) const {
        if (!isObject()) return {};
        element value;
        if (e_.get_object().value_unsafe().at_key(key).get(value)) return {};
        return SimdView(value);
    }
    bool contains(const char* key) const { return !member(key).isAbsent(); }
    template <typename F>
    void forEachMember(F&& f) const {
        for (const auto field : object(e_)) {
            f(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())), SimdView(field.value));
        }
    }
    bool isArray() const { return present_ && e_.type() == element_type::ARRAY; }
    // simdjson keeps a saturating count: for arrays of 0xFFFFFF elements or more it reports
    // 0xFFFFFF.
    qsizetype elementCount() const { return qsizetype(e_.get_array().value_unsafe().size()); }
    template <typename F>
    void forEachElement(F&& f) const {
        for (const element item : array(e_)) f(SimdView(item));
    }
    QJsonObject toJsonObject() const { return toQt(e_).toObject(); }
    QJsonValue toJsonValue() const { return toQt(e_); }
    // Like equals() and accepts(), this works on the parser's UTF-8 bytes directly and builds no
    // QString.
    std::optional<QUuid> uuid() const { return uuidFromText(e_.get_string().value_unsafe()); }
    bool equals(std::string_view utf8) const { return e_.get_string().value_unsafe() == utf8; }
    QString firstCharacter() const {
        const std::string_view s = e_.get_string().value_unsafe();
        if (s.empty()) return QString();
        // The lead byte tells the length of the first UTF-8 sequence; simdjson has validated it.
        const auto lead = static_cast<unsigned char>(s[0]);
        // One code point, not one QChar: "é" starts with 0xC3 and takes 2 bytes, while an emoji
        // starting with 0xF0 takes 4 and becomes two UTF-16 units.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        return QString::fromUtf8(s.data(), qsizetype(std::min(length, s.size())));
    }
    // The string_view handed to f points into the parser's buffer, so f must not keep it.
    template <typename F>
    bool accepts(F&& f) const {
        return f(e_.get_string().value_unsafe());
    }

private:
    // Copies the element and everything below it into Qt's JSON types, so the result no longer
    // depends on the parser. A repeated key ends up with its last value, because insert()
    // replaces.
    static QJsonValue toQt(element e) {
        switch (e.type()) {
            case element_type::OBJECT: {
                QJsonObject o;
                for (const auto field : object(e)) {
                    o.insert(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())),
                             toQt(field.value));
                }
                return o;
            }
            case element_type::ARRAY: {
                QJsonArray a;
                for (const element item : array(e)) a.append(toQt(item));
                return a;
            }
            case element_type::STRING: return SimdView(e).string();
            case element_type::INT64: return qint64(e.get_int64().value_unsafe());
            // QJsonValue has no unsigned 64-bit form. Only integers above the qint64 range arrive
            // here, and they are rounded to the nearest double.
            case element_type::UINT64: return double(e.get_uint64().value_unsafe());
            case element_type::DOUBLE: return e.get_double().value_unsafe();
            case element_type::BOOL: return e.get_bool().value_unsafe();
            case element_type::NULL_VALUE: return QJsonValue(QJsonValue::Null);
        }
        return QJsonValue(QJsonValue::Null);
    }

    element e_;
    bool present_ = false;
};

}  // namespace

// The spare capacity a caller can reserve behind the text so that fromJsonText() parses it in
// place.
qsizetype Meeting::jsonTextPadding() { return simdjson::SIMDJSON_PADDING; }

// The parser owns the parsed document and overwrites it on its next parse, so decodeMeeting() must
// finish with the views, and must not come back here on the same thread, before it returns.
Meeting Meeting::fromJsonText(const QByteArray& text, MeetingDateStyle dates,
                              const MeetingDecodeOptions& options) {
    // One parser per thread: it keeps its buffers between documents.
    thread_local simdjson::dom::parser parser;
    // The parser reads a little past the end; with that much spare capacity it needs no copy.
    const bool padded = text.capacity() - text.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    element root;
    // Without enough spare capacity the last argument makes simdjson parse a padded copy. The cast
    // of the padding to qsizetype above keeps that comparison signed: for a QByteArray over raw
    // data the capacity is 0, and the negative difference must count as too small.
    if (const auto error = parser.parse(text.constData(), size_t(text.size()), !padded).get(root)) {
        throw DecodingError(QStringLiteral("the data is not valid JSON (%1)")
                                .arg(QLatin1String(simdjson::error_message(error))));
    }
    return decoding::decodeMeeting(SimdView(root), dates, options);
}

}  // namespace tessarine
