/*
 * Builds shared, read-only object and array values, reads them back, compares them and turns them
 * into text. The readers answer a value of another kind with an empty or zero default, so code
 * that must tell a null from a zero checks kind() first. Encoding appends to one output string:
 * append() picks the writer by kind and calls itself for nested values, while appendNumber and
 * appendQuoted handle the leaves. quoteJSONString applies the same quoting to a bare string.
 */
#include "foundation/JSONValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessarine {

JSONValue JSONValue::object(std::vector<Member> members) {
    JSONValue value;
    // members() dereferences this pointer without a null check, so it must point to an allocated
    // vector even when there are no members; array() does the same for elements().
    value.v_ = std::make_shared<const std::vector<Member>>(std::move(members));
    return value;
}

JSONValue JSONValue::array(std::vector<JSONValue> elements) {
    JSONValue value;
    value.v_ = std::make_shared<const std::vector<JSONValue>>(std::move(elements));
    return value;
}

const std::vector<JSONValue::Member>& JSONValue::members() const {
    // One static empty vector lets callers loop over a value without asking its kind. For an
    // object the reference points into the shared contents and lasts while some value still holds
    // them.
    static const std::vector<Member> none;
    const Members* members = std::get_if<Members>(&v_);
    return members ? **members : none;
}

const std::vector<JSONValue>& JSONValue::elements() const {
    static const std::vector<JSONValue> none;
    const Elements* elements = std::get_if<Elements>(&v_);
    return elements ? **elements : none;
}

const JSONValue* JSONValue::member(QStringView key) const {
    for (const Member& m : members()) {
        if (m.first == key)
            return &m.second;
    }
    return nullptr;
}

QString JSONValue::string() const {
    const QString* s = std::get_if<QString>(&v_);
    return s ? *s : QString();
}

double JSONValue::number() const {
    const double* d = std::get_if<double>(&v_);
    return d ? *d : 0;
}

bool JSONValue::boolean() const {
    const bool* b = std::get_if<bool>(&v_);
    return b && *b;
}

bool JSONValue::operator==(const JSONValue& other) const {
    // Needed because the readers return defaults: without it the number 0 would equal null, whose
    // number() is also 0. Nested values come back to this operator through the comparison of the
    // vectors.
    if (kind() != other.kind())
        return false;
    switch (kind()) {
        case Kind::Object:
            return members() == other.members();
        case Kind::Array:
            return elements() == other.elements();
        case Kind::String:
            return string() == other.string();
        case Kind::Number:
            return number() == other.number();
        case Kind::Bool:
            return boolean() == other.boolean();
        case Kind::Null:
            return true;
    }
    return false;
}

namespace {

void appendNumber(QString& out, double value) {
    if (!std::isfinite(value)) {
        out += u"null";
        return;
    }
    // The bound keeps the cast inside qint64 and within the range where a double holds each
    // integer exactly. 5.0 gives "5" and -0.0 gives "0", while 1e15 itself goes on to the general
    // form.
    if (std::trunc(value) == value && std::fabs(value) < 1e15) {
        out += QString::number(qint64(value));
        return;
    }
    // The shortest text that reads back as the same double, in the manner of %g: "0.0001",
    // "1e-05", "1.5e+15". Independent of the process's locale, unlike printf.
    char buffer[32];
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general).ptr;
    out += QLatin1StringView(buffer, end - buffer);
}

void appendEscape(QString& out, char16_t unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(unit));
    out += QLatin1StringView(escape);
}

void appendQuoted(QString& out, QStringView text) {
    out += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
            case u'\t':
                out += u"\\t";
                // Goes on to the next character of the loop; the break in the default case leads
                // to the tests below the switch.
                continue;
            case u'\n':
                out += u"\\n";
                continue;
            case u'\r':
                out += u"\\r";
                continue;
            case u'"':
                out += u"\\\"";
                continue;
            case u'\\':
                out += u"\\\\";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            appendEscape(out, c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   text[i + 1].isLowSurrogate()) {
            // Both halves are copied together and the second is skipped; otherwise the next pass
            // would see a low surrogate alone and escape it.
            out += text.mid(i, 2);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            appendEscape(out, c);
        } else {
            out += QChar(c);
        }
    }
    out += u'"';
}

void append(QString& out, const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::Object: {
            out += u'{';
            bool first = true;
            for (const JSONValue::Member& m : value.members()) {
                if (!first)
                    out += u',';
                first = false;
                appendQuoted(out, m.first);
                out += u':';
                append(out, m.second);
            }
            out += u'}';
            return;
        }
        case JSONValue::Kind::Array: {
            out += u'[';
            bool first = true;
            for (const JSONValue& element : value.elements()) {
                if (!first)
                    out += u',';
                first = false;
                append(out, element);
            }
            out += u']';
            return;
        }
        case JSONValue::Kind::String:
            appendQuoted(out, value.string());
            return;
        case JSONValue::Kind::Number:
            appendNumber(out, value.number());
            return;
        case JSONValue::Kind::Bool:
            out += value.boolean() ? QStringView(u"true") : QStringView(u"false");
            return;
        case JSONValue::Kind::Null:
            out += u"null";
            return;
    }
}

}  // namespace

QString encodeJSON(const JSONValue& value) {
    QString out;
    append(out, value);
    return out;
}

QString quoteJSONString(QStringView text) {
    QString out;
    // Room for the text and its two quotes; escapes make the string grow further.
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

JSONValue jsonStringArray(const QStringList& texts) {
    std::vector<JSONValue> elements;
    // An empty list gives an empty array, not null.
    elements.reserve(size_t(texts.size()));
    for (const QString& text : texts)
        elements.emplace_back(text);
    return JSONValue::array(std::move(elements));
}

}  // namespace tessarine
