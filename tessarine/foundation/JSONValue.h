#pragma once

// An immutable JSON value whose objects keep their members in the order they were given, and its
// compact text. QJsonObject sorts its keys, so texts whose key order is read by someone (the reply
// schemas shown to a language model) are written with this instead. Values share their contents:
// a copy is cheap, and a constant value may be embedded in many others.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace tessarine {

class JSONValue {
public:
    enum class Kind { Object, Array, String, Number, Bool, Null };
    using Member = std::pair<QString, JSONValue>;

    JSONValue() = default;  // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : v_(value) {}
    JSONValue(double value) : v_(value) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    JSONValue(I value) : v_(double(value)) {}
    JSONValue(QString value) : v_(std::move(value)) {}
    // A literal is a string, never the truth value a pointer would convert to.
    JSONValue(const char* utf8) : v_(QString::fromUtf8(utf8)) {}

    // Members in output order; a repeated key is written as often as it is given.
    static JSONValue object(std::vector<Member> members);
    static JSONValue array(std::vector<JSONValue> elements);

    Kind kind() const { return Kind(v_.index()); }
    // Empty for values of other kinds.
    const std::vector<Member>& members() const;
    const std::vector<JSONValue>& elements() const;
    // The first member of that name, or null when there is none (or this is no object).
    const JSONValue* member(QStringView key) const;
    QString string() const;
    double number() const;
    bool boolean() const;

    // Same kind and same contents, object members in the same order.
    bool operator==(const JSONValue& other) const;

private:
    using Members = std::shared_ptr<const std::vector<Member>>;
    using Elements = std::shared_ptr<const std::vector<JSONValue>>;
    // In the order of Kind.
    std::variant<Members, Elements, QString, double, bool, std::nullptr_t> v_{nullptr};
};

// The compact JSON text of a value, with no white space anywhere. A number without a fractional
// part and of magnitude below 10^15 is written as an integer ("5", "-3"), any other as the
// shortest text that reads back as the same double ("0.5", "1e+15"); a number that is not finite,
// which JSON cannot hold, as null. Recursive: for the values we build, not for deep input.
QString encodeJSON(const JSONValue& value);

// A JSON string literal, quotes included: tab, line feed and carriage return as \t, \n and \r,
// the double quote and the backslash behind a backslash, other characters below U+0020 as \u00xx
// (lower-case digits), everything else unchanged ("/", U+007F and all other letters included).
// A lone surrogate, which no UTF-8 text can carry, is written as its \udxxx escape.
QString quoteJSONString(QStringView text);

// An array of the texts as strings, in their order.
JSONValue jsonStringArray(const QStringList& texts);

}  // namespace tessarine
