/*
 * Pins the exact text that JSONValue trees are written as: member order, number formats and string
 * escapes. Values are built with the factory functions or by implicit conversion, encoded, and
 * compared with literal text; some are also read back through Qt's parser to show that nothing was
 * lost.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

#include "foundation/JSONValue.h"

using namespace tessarine;

TEST(JSONValue, ObjectsKeepTheirKeyOrderAndTheTextHasNoWhiteSpace) {
    const JSONValue value = JSONValue::object({
        {u"type"_qs, "object"},
        {u"b"_qs, JSONValue::array({1, true, nullptr, "x"})},
        {u"a"_qs, JSONValue::object({})},
        {u"empty"_qs, JSONValue::array({})},
        {u"no"_qs, false},
    });
    EXPECT_EQ(encodeJSON(value),
              uR"({"type":"object","b":[1,true,null,"x"],"a":{},"empty":[],"no":false})"_qs);
    EXPECT_EQ(value.kind(), JSONValue::Kind::Object);
    // The ASSERT guards the dereference on the next line, since a missing key gives an empty
    // result.
    ASSERT_TRUE(value.member(u"b"));
    EXPECT_EQ(value.member(u"b")->elements().size(), 4u);
    EXPECT_FALSE(value.member(u"missing"));
    EXPECT_EQ(encodeJSON(JSONValue()), u"null");
}

TEST(JSONValue, WholeNumbersBelowTenToTheFifteenAreIntegers) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers print as plain digits up to 999999999999999, while 1e15 already takes the
    // exponent form. Negative zero loses its sign, and infinity and NaN, which JSON cannot
    // express, become null.
    const Case cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {5, "5"},
        {-3, "-3"},
        {999999999999999, "999999999999999"},
        {1e15, "1e+15"},
        {1.5e15, "1.5e+15"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-2.25, "-2.25"},
        {1e308, "1e+308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeJSON(c.value), QString::fromLatin1(c.text)) << c.text;
    // What is written reads back as the same double.
    for (const double value : {0.1, 1.0 / 3, 123456.789e10, 5e-324}) {
        // The number is wrapped in an array because QJsonDocument accepts only an array or object
        // at the top level.
        const QString text = encodeJSON(JSONValue::array({value}));
        EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).array().at(0).toDouble(), value)
            << qPrintable(text);
    }
    const qsizetype count = 3;  // integer types of every width convert
    EXPECT_EQ(encodeJSON(count), u"3");
}

TEST(JSONValue, StringsEscapeOnlyWhatJSONNeeds) {
    // Tab, line feed, quote and backslash get two-character escapes, and U+001F gets the
    // six-character form.
    EXPECT_EQ(quoteJSONString(u"a\tb\nc\"d\\e\u0001f"), uR"("a\tb\nc\"d\\e\u0001f")"_qs);
    EXPECT_EQ(quoteJSONString(u"café/ok"), u"\"café/ok\"");
    // Backspace and form feed also take the six-character form, not \b and \f, while U+007F is
    // written raw.
    EXPECT_EQ(quoteJSONString(u"\r\b\f\u001f\u007f"),
              uR"("\r\u0008\u000c\u001f)"_qs + QChar(0x7f) + u'"');
    EXPECT_EQ(quoteJSONString(u"😀 ü"), u"\"😀 ü\"");
    // A lone surrogate cannot travel as UTF-8, so it travels as its escape.
    EXPECT_EQ(quoteJSONString(QString(QChar(0xd800)) + u'x'), uR"("\ud800x")"_qs);
    EXPECT_EQ(quoteJSONString(u"x"_qs + QChar(0xdc00)), uR"("x\udc00")"_qs);
    EXPECT_EQ(quoteJSONString(u""), u"\"\"");
    // Every text reads back unchanged through a JSON reader.
    const QString hostile = u"\u0000\u0007 \"quoted\" \\path\\ \u2028 😀"_qs;
    // The literal keeps its length, so the leading U+0000 is part of the text and must survive
    // too.
    const QString text = u"["_qs + quoteJSONString(hostile) + u"]"_qs;
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).array().at(0).toString(), hostile);
}

TEST(JSONValue, StringArraysAndEquality) {
    const JSONValue array = jsonStringArray({u"a"_qs, u"b"_qs});
    EXPECT_EQ(encodeJSON(array), uR"(["a","b"])"_qs);
    EXPECT_EQ(encodeJSON(jsonStringArray({})), u"[]");
    EXPECT_EQ(array, JSONValue::array({"a", "b"}));
    EXPECT_FALSE(array == JSONValue::array({"b", "a"}));
    // Order is part of an object's value.
    EXPECT_FALSE(JSONValue::object({{u"a"_qs, 1}, {u"b"_qs, 2}}) ==
                 JSONValue::object({{u"b"_qs, 2}, {u"a"_qs, 1}}));
    // Equality includes the kind, so the number 1 and the truth value true differ.
    EXPECT_FALSE(JSONValue(1) == JSONValue(true));
    EXPECT_EQ(JSONValue(nullptr), JSONValue());
    // A literal is a string, not the truth value its pointer would make.
    EXPECT_EQ(JSONValue("x").kind(), JSONValue::Kind::String);
}
