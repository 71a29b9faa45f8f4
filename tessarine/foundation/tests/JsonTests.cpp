/*
 * Covers typed reads from Qt JSON objects, number conversions, dates and UUIDs, then two paths
 * that must agree with Qt itself: the simdjson-based reader and the streaming writer. The reads
 * and conversions signal failure by an empty optional, so the cases compare optionals directly and
 * assert that one is filled before dereferencing it. The reader and writer cases use Qt's own
 * output as the reference instead of fixed expectations wherever they can.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>
#include <limits>

#include "foundation/Json.h"
#include "foundation/JsonWriter.h"
#include "foundation/SimdJsonView.h"

using namespace tessarine::json;

namespace {
// Malformed text gives an empty object instead of an error, so a typo in a test's JSON would look
// like absent keys.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}
}  // namespace

TEST(Json, AbsentNullAndWrongTypeAreToldApart) {
    const QJsonObject o =
        parse(R"({"a": null, "b": "x", "c": 3, "d": true, "e": [1, "y"], "f": {}})");
    EXPECT_EQ(presence(o, u"missing"), Presence::Absent);
    EXPECT_EQ(presence(o, u"a"), Presence::Null);
    EXPECT_EQ(presence(o, u"b"), Presence::Present);
    EXPECT_EQ(string(o, u"b"), QStringLiteral("x"));
    EXPECT_FALSE(string(o, u"c"));  // a number is not text
    EXPECT_FALSE(string(o, u"a"));
    EXPECT_EQ(boolean(o, u"d"), true);
    EXPECT_FALSE(boolean(o, u"c"));
    EXPECT_EQ(integer(o, u"c"), 3);
    EXPECT_FALSE(integer(o, u"b"));
    EXPECT_TRUE(object(o, u"f"));
    EXPECT_FALSE(object(o, u"e"));
    // Elements that are not strings are skipped, so [1, "y"] gives just "y".
    EXPECT_EQ(stringList(*array(o, u"e")), QStringList{QStringLiteral("y")});
    // The keys are tried in order: "missing" is absent, "c" holds a number, so "b" supplies the
    // text.
    EXPECT_EQ(firstString(o, {u"missing", u"c", u"b"}), QStringLiteral("x"));
}

TEST(Json, DoubleToIntegerNeverOverflows) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(exactInteger(42.0), 42);
    EXPECT_EQ(exactInteger(-0.0), 0);
    EXPECT_FALSE(exactInteger(1.5));
    EXPECT_FALSE(exactInteger(std::nan("")));
    EXPECT_FALSE(exactInteger(inf));
    EXPECT_FALSE(exactInteger(9223372036854775808.0));  // 2^63: one past the range
    // -2^63 is exactly the lowest qint64, so it converts, although its positive counterpart above
    // does not.
    EXPECT_EQ(exactInteger(-9223372036854775808.0), std::numeric_limits<qint64>::min());
    EXPECT_FALSE(exactInteger(1e300));
    EXPECT_EQ(truncatedInteger(2.9), 2);
    EXPECT_EQ(truncatedInteger(-2.9), -2);
    EXPECT_FALSE(truncatedInteger(-inf));
    EXPECT_FALSE(truncatedInteger(1e19));
    // Halves round away from zero: 12.5 becomes 13 and -2.5 becomes -3. The range still applies,
    // and 9.3e18 lies beyond 2^63, about 9.22e18.
    EXPECT_EQ(roundedInteger(12.5), 13);
    EXPECT_EQ(roundedInteger(-2.5), -3);
    EXPECT_EQ(roundedInteger(-0.4), 0);
    EXPECT_FALSE(roundedInteger(9.3e18));
    EXPECT_FALSE(roundedInteger(std::nan("")));
    // Large integers written as integers are kept exactly.
    EXPECT_EQ(integer(parse(R"({"n": 9007199254740993})"), u"n"), 9007199254740993LL);
    EXPECT_FALSE(integer(parse(R"({"n": 1e400})"), u"n"));
}

TEST(Json, Iso8601WithAndWithoutFractions) {
    const QDateTime expected(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
    struct Case {
        const char* text;
        qint64 msOffsetFromExpected;
    };
    // Offsets are applied and fractions cut to milliseconds: 05:30 at -0430 is 10:00 UTC, .123456
    // counts as 123 ms and .5 as 500 ms.
    for (const Case& c : {Case{"2026-05-01T10:00:00Z", 0}, Case{"2026-05-01T10:00:00.123Z", 123},
                          Case{"2026-05-01T10:00:00.123456+00:00", 123},
                          Case{"2026-05-01T12:00:00+02:00", 0}, Case{"2026-05-01T05:30:00-0430", 0},
                          Case{"2026-05-01 10:00:00.5Z", 500}, Case{"2026-05-01T10:00Z", 0}}) {
        const auto parsed = parseIso8601(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(expected.msecsTo(*parsed), c.msOffsetFromExpected) << c.text;
    }
    // A date alone means midnight UTC.
    EXPECT_EQ(parseIso8601(u"2026-05-01"), QDateTime(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC));
    for (const char* bad :
         {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-05-01T25:00:00Z",
          "2026-05-01T10:00:00+25:00", "2026-05-01T10:00:00Zjunk"}) {
        EXPECT_FALSE(parseIso8601(QString::fromUtf8(bad))) << bad;
    }
    // Milliseconds are written only when the second argument asks for them, padded to three
    // digits: 7 ms becomes .007.
    EXPECT_EQ(formatIso8601(expected), QStringLiteral("2026-05-01T10:00:00Z"));
    EXPECT_EQ(formatIso8601(expected.addMSecs(7), true),
              QStringLiteral("2026-05-01T10:00:00.007Z"));
}

TEST(Json, InternetDateTimeTakesWholeSecondsAndAZoneOnly) {
    // The rule these dates were first checked by: a whole-second pattern, then the general parser.
    const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    // The slower two-step rule serves as an oracle, so each row is checked against both its listed
    // result and this one.
    const auto reference = [&](const QString& text) {
        return pattern.match(text).hasMatch() ? parseIso8601(text) : std::nullopt;
    };
    const QDateTime tenUtc(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC);
    // Shape and value are judged apart: wellFormed says whether the text fits the pattern, and
    // expected is empty for an impossible date too. February 30 is thus well formed but has no
    // value.
    struct Case {
        const char* text;
        bool wellFormed;
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        {"2026-05-01T10:00:00Z", true, tenUtc},
        {"2026-05-01T12:00:00+02:00", true, tenUtc},
        {"2026-05-01T05:30:00-04:30", true, tenUtc},
        {"2026-05-01T10:00:00-00:00", true, tenUtc},
        {"2026-05-01T10:00:00Z\n", true, tenUtc},  // one final line feed, as a `$` anchor allows
        {"2026-13-01T00:00:00Z", true, std::nullopt},
        {"2026-02-30T00:00:00Z", true, std::nullopt},
        {"0000-01-01T00:00:00Z", true, std::nullopt},
        {"2026-05-01T24:00:00Z", true, std::nullopt},
        {"2026-05-01T10:00:60Z", true, std::nullopt},
        {"2026-05-01T10:00:00+24:00", true, std::nullopt},
        {"2026-05-01T10:00:00+02:60", true, std::nullopt},
        {"2026-05-01T10:00:00.250Z", false, std::nullopt},
        {"2026-05-01T10:00Z", false, std::nullopt},
        {"2026-05-01", false, std::nullopt},
        {"2026-05-01 10:00:00Z", false, std::nullopt},
        {"2026-05-01t10:00:00z", false, std::nullopt},
        {"2026-05-01T10:00:00", false, std::nullopt},
        {"2026-05-01T10:00:00+0200", false, std::nullopt},
        {"2026-05-01T10:00:00*02:00", false, std::nullopt},
        {" 2026-05-01T10:00:00Z", false, std::nullopt},
        {"2026-05-01T10:00:00Z ", false, std::nullopt},
        {"2026-05-01T10:00:00Z\n\n", false, std::nullopt},
        {"2026-05-0aT10:00:00Z", false, std::nullopt},
        {"\u0662026-05-01T10:00:00Z", false, std::nullopt},  // a digit, but not an ASCII one
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Starting from the opposite of the expected answer makes the check fail if the parser
        // leaves the flag unwritten.
        bool wellFormed = !c.wellFormed;
        EXPECT_EQ(parseInternetDateTime(text, &wellFormed), c.expected) << c.text;
        EXPECT_EQ(wellFormed, c.wellFormed) << c.text;
        // The flag is optional, and the result must be the same without it.
        EXPECT_EQ(parseInternetDateTime(text), reference(text)) << c.text;
    }
}

TEST(Json, UuidsAreUpperCase) {
    const QString fresh = newUuidString();
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_EQ(fresh, fresh.toUpper());
    // Braces and lower case are accepted on input, while the text written back has neither.
    const auto parsed = parseUuid(u"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(uuidString(*parsed), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_FALSE(parseUuid(u"not-a-uuid"));
    EXPECT_TRUE(parseUuid(u"00000000-0000-0000-0000-000000000000"));
}

// Whatever Qt writes, the file reader reads back as Qt meant it: doubles Qt writes as plain digits
// past the 64-bit range, and objects at Qt's nesting limit.
TEST(Json, TextQtWritesReadsBackThroughSimdjson) {
    const QJsonArray values{1.8446744073709552e19,
                            -9.3e18,
                            1e20,
                            99999999999999991611392.0,
                            qint64(-9223372036854775807LL - 1),
                            qint64(1234567890123456789LL),
                            0.5,
                            QStringLiteral("12345678901234567890123 \"18446744073709552000\""),
                            QJsonObject{{QStringLiteral("k"), 2.5e19}}};
    const QByteArray written = QJsonDocument(values).toJson(QJsonDocument::Compact);
    // This checks the premise: Qt must really write 2^64 as plain digits, or the read below would
    // not exercise an integer token past the 64-bit range. The string element holds similar digits
    // to show that text inside quotes is left alone.
    ASSERT_TRUE(written.contains("18446744073709552000,")) << written.constData();
    const QJsonValue read = tessarine::decoding::parseJsonText(written).toJsonValue();
    ASSERT_TRUE(read.isArray());
    for (qsizetype i = 0; i < values.size(); ++i)
        EXPECT_EQ(read.toArray().at(i), values.at(i)) << i;

    // Each pass adds one level around the last, giving 1024 nested objects; the ASSERT below
    // confirms that Qt accepts that depth before the reader is held to it.
    QByteArray deep = "1";
    for (int i = 0; i < 1024; ++i)
        deep = "{\"a\":" + deep + "}";
    ASSERT_FALSE(QJsonDocument::fromJson(deep).isNull());
    EXPECT_TRUE(tessarine::decoding::parseJsonText(deep).isObject());
    // Accepting oversized numbers must not hide a real syntax error later in the same text.
    EXPECT_THROW(tessarine::decoding::parseJsonText("[18446744073709552000, tru]"),
                 tessarine::DecodingError);
}

// Every UTF-16 unit alone between two letters, every unit at the very end (where room for an
// escape runs out first), and surrogates in and out of pairs: the written string is the very
// bytes Qt's writer gives, and the writer's nesting reads back as written.
TEST(JsonWriter, StringsAreWhatQtWritesForEveryUnit) {
    // Qt writes only whole documents, so the string goes into a one-element array and mid() cuts
    // off the two brackets.
    const auto qt = [](const QString& s) {
        const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    const auto ours = [](const QString& s) {
        QByteArray out;
        appendString(out, s);
        return out;
    };
    int mismatches = 0;
    // The counter is wider than 16 bits because a char16_t would wrap at 0xffff and never end the
    // loop. It stops after about five mismatches to keep a broken writer's output readable.
    for (char32_t u = 0; u <= 0xffff && mismatches < 5; ++u) {
        const QChar c{char16_t(u)};
        // Forty copies make the escapes add up: a control character written as a six-byte escape
        // needs 240 bytes, far more than the text's own length.
        for (const QString& s :
             {QStringLiteral("a") + c + QStringLiteral("b"), QString(c), QString(40, c)}) {
            if (ours(s) != qt(s)) {
                ++mismatches;
                ADD_FAILURE() << "unit " << std::hex << unsigned(u) << ": " << ours(s).toStdString()
                              << " vs " << qt(s).toStdString();
            }
        }
    }
    // In this order the halves form one character, U+1F600. Swapped, both are lone; in high, high,
    // low only the first is.
    const QChar high(char16_t(0xd83d)), low(char16_t(0xde00));
    for (const QString& s :
         {QString(high) + low, QString(low) + high, QString(high) + high + low,
          QString(high) + low + low, QStringLiteral("\"\\\n") + high, QString(200, u'"') + high})
        EXPECT_EQ(ours(s), qt(s));

    // The caller never writes a comma or colon: the writer places them, also after a nested array
    // or object closes, as before "b".
    BodyWriter w;
    w.beginObject()
        .key("a")
        .beginArray()
        .string(u"x")
        .number(-7)
        .boolean(false)
        .beginObject()
        .endObject()
        .endArray();
    w.key("b").beginObject().key("c").boolean(true).endObject().endObject();
    EXPECT_EQ(w.take(), QByteArray(R"({"a":["x",-7,false,{}],"b":{"c":true}})"));
}
