/*
 * Reads typed values out of Qt JSON objects and converts numbers, date-times and UUIDs, answering
 * input that does not fit with nullopt. The keyed readers look a value up and test its type;
 * date() passes its text on to parseIso8601, and integer() falls back on exactInteger. The three
 * conversions from double share one range check, both date parsers return UTC, and the two
 * uuidFromText overloads share one template. Nothing is kept between calls except a compiled
 * pattern and constants.
 */
#include "foundation/Json.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>
#include <cmath>

namespace tessarine::json {

Presence presence(const QJsonObject& object, QStringView key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isUndefined())
        return Presence::Absent;
    if (it->isNull())
        return Presence::Null;
    return Presence::Present;
}

std::optional<QString> string(const QJsonObject& object, QStringView key) {
    // value() returns an undefined value for a missing key, so the one type test covers missing,
    // null and wrong type; the typed readers below rely on the same.
    const QJsonValue v = object.value(key);
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

std::optional<bool> boolean(const QJsonObject& object, QStringView key) {
    const QJsonValue v = object.value(key);
    if (v.isBool())
        return v.toBool();
    return std::nullopt;
}

std::optional<double> number(const QJsonObject& object, QStringView key) {
    const QJsonValue v = object.value(key);
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

std::optional<qint64> integer(const QJsonObject& object, QStringView key) {
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return std::nullopt;
    // QJsonValue keeps integers exactly when they were written as integers.
    const QVariant raw = v.toVariant();
    // Going through a double would round above 2^53: 9007199254740993 would come back as
    // 9007199254740992.
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    return exactInteger(v.toDouble());
}

std::optional<QJsonObject> object(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (v.isObject())
        return v.toObject();
    return std::nullopt;
}

std::optional<QJsonArray> array(const QJsonObject& o, QStringView key) {
    const QJsonValue v = o.value(key);
    if (v.isArray())
        return v.toArray();
    return std::nullopt;
}

std::optional<QDateTime> date(const QJsonObject& o, QStringView key) {
    const auto text = string(o, key);
    if (!text)
        return std::nullopt;
    return parseIso8601(*text);
}

std::optional<QString> firstString(const QJsonObject& o, std::initializer_list<QStringView> keys) {
    for (QStringView key : keys) {
        // An empty string counts as found and ends the search; a null or a number under an earlier
        // key does not.
        if (auto s = string(o, key))
            return s;
    }
    return std::nullopt;
}

QStringList stringList(const QJsonArray& array) {
    QStringList out;
    for (const QJsonValue& v : array) {
        // Skipped items leave no gap, so positions in the result may differ from those in the
        // array.
        if (v.isString())
            out.append(v.toString());
    }
    return out;
}

namespace {
// 2^63 is exactly representable; every double below it (and at or above -2^63) fits.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool inRange(double value) {
    return value >= -kTwoTo63 && value < kTwoTo63;
}
}  // namespace

std::optional<qint64> exactInteger(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value || !inRange(value))
        return std::nullopt;
    return static_cast<qint64>(value);
}

std::optional<qint64> truncatedInteger(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double t = std::trunc(value);
    if (!inRange(t))
        return std::nullopt;
    return static_cast<qint64>(t);
}

std::optional<qint64> roundedInteger(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const double r = std::round(value);
    if (!inRange(r))
        return std::nullopt;
    return static_cast<qint64>(r);
}

std::optional<QDateTime> parseIso8601(QStringView text) {
    // Groups 1 to 3 are the date, 4 to 7 the hour, minute, second and fraction, 8 the zone. The
    // zone may follow a bare date: "2024-05-01+02:00" is midnight at that offset, so 22:00 UTC the
    // day before.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
        R"((Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = pattern.match(text.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.capturedView(1).toInt(), m.capturedView(2).toInt(),
                    m.capturedView(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (m.hasCaptured(4)) {
        hour = m.capturedView(4).toInt();
        minute = m.capturedView(5).toInt();
        if (m.hasCaptured(6))
            second = m.capturedView(6).toInt();
        if (m.hasCaptured(7)) {
            // Any number of fraction digits, kept to the millisecond (truncated).
            QString fraction = m.captured(7).left(3);
            // ".5" must become 500 ms, not 5, so short fractions are padded with zeros; ".123987"
            // has already been cut to 123.
            while (fraction.size() < 3)
                fraction.append(u'0');
            ms = fraction.toInt();
        }
    }
    // A leap second or 24:00 is not something our peers send; refuse rather than guess.
    const QTime time(hour, minute, second, ms);
    if (!time.isValid())
        return std::nullopt;
    // A text without a zone keeps offset 0 and is read as UTC.
    int offsetSeconds = 0;
    if (m.hasCaptured(8)) {
        const QStringView zone = m.capturedView(8);
        if (zone != u"Z" && zone != u"z") {
            const int sign = zone.front() == u'-' ? -1 : 1;
            // Without the colon "+05:30" and "+0530" both become "0530", giving 5 * 3600 + 30 * 60
            // = 19800 seconds; "+05" has no minutes and gives 18000.
            const QString digits = zone.mid(1).toString().remove(u':');
            const int hh = digits.left(2).toInt();
            const int mm = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
            if (hh > 23 || mm > 59)
                return std::nullopt;
            offsetSeconds = sign * (hh * 3600 + mm * 60);
        }
    }
    QDateTime result(day, time, QTimeZone(offsetSeconds));
    // Qt's fixed-offset zones reach fewer hours than the 23 let through above, so an offset such
    // as +23:00 is refused here.
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

std::optional<QDateTime> parseInternetDateTime(QStringView text, bool* wellFormed) {
    if (wellFormed)
        *wellFormed = false;
    // Archives are read date after date, so the fixed layout is checked by hand, not by pattern.
    if (text.endsWith(u'\n'))
        text.chop(1);
    // 20 characters end in "Z", 25 in an offset such as "+02:00". Checking the length first keeps
    // the fixed positions read below inside the text.
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    bool ok = true;
    // This helper and the next clear ok instead of returning, so the numbers read mean nothing
    // until ok is tested after the last position.
    const auto number = [&](qsizetype at, qsizetype digits) {
        int value = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                ok = false;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const auto is = [&](qsizetype at, char16_t c) {
        if (text[at] != c)
            ok = false;
    };
    const int year = number(0, 4);
    is(4, u'-');
    const int month = number(5, 2);
    is(7, u'-');
    const int dayOfMonth = number(8, 2);
    is(10, u'T');
    const int hour = number(11, 2);
    is(13, u':');
    const int minute = number(14, 2);
    is(16, u':');
    const int second = number(17, 2);
    int sign = 1, offsetHours = 0, offsetMinutes = 0;
    if (text.size() == 20) {
        is(19, u'Z');
    } else {
        if (text[19] == u'-')
            sign = -1;
        else
            is(19, u'+');
        offsetHours = number(20, 2);
        is(22, u':');
        offsetMinutes = number(23, 2);
    }
    if (!ok)
        return std::nullopt;
    // Set between the shape test and the calendar test: "2023-02-30T10:00:00Z" reports true and
    // still returns nullopt.
    if (wellFormed)
        *wellFormed = true;
    const QDate day(year, month, dayOfMonth);
    const QTime time(hour, minute, second);
    if (!day.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    const QDateTime result(day, time, QTimeZone(sign * (offsetHours * 3600 + offsetMinutes * 60)));
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

QString formatIso8601(const QDateTime& dateTime, bool fractionalSeconds) {
    // The Z is fixed text in both patterns, so the conversion to UTC has to come first: 12:00 at
    // +02:00 is written as 10:00:00Z.
    return dateTime.toUTC().toString(fractionalSeconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")
                                                       : QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString uuidString(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString newUuidString() {
    return uuidString(QUuid::createUuid());
}

std::optional<QUuid> parseUuid(QStringView text) {
    const QUuid uuid = QUuid::fromString(text);
    // fromString reports a failure as the null UUID, which is also what the text of zeros parses
    // to, so the text itself has to tell the two apart.
    if (uuid.isNull() && text.trimmed() != u"00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    return uuid;
}

namespace {

// A table, not comparisons: the digits of random ids defeat branch prediction.
constexpr auto kHexValues = [] {
    std::array<signed char, 256> table{};
    // Characters that are no hexadecimal digit stay at -1, which parseUuidText tests for; 'a' and
    // 'A' both give 10.
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<signed char>(c - 'A' + 10);
    return table;
}();

int hexValue(uchar c) {
    return kHexValues[c];
}

// Every segment and meeting carries an id, so this runs a million times on a large archive.
template <typename Text>
std::optional<QUuid> parseUuidText(const Text& text) {
    // 32 digits and 4 hyphens. With the length fixed, text[i + 1] below stays in bounds and the 16
    // bytes are filled exactly.
    if (text.size() != 36)
        return std::nullopt;
    uchar bytes[16];
    int b = 0;
    for (int i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        // The groups have even lengths, so a pair of digits never straddles a hyphen; "a7" gives
        // 10 << 4 | 7 = 167.
        const int high = hexValue(uchar(text[i]));
        const int low = hexValue(uchar(text[i + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[b++] = uchar(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
}

}  // namespace

std::optional<QUuid> uuidFromText(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    return parseUuidText(text.toLatin1());
}

std::optional<QUuid> uuidFromText(std::string_view utf8) {
    // The length is counted in bytes here; the bytes of a multi-byte character lie above 0x7f and
    // have no digit value, so such text is refused.
    return parseUuidText(utf8);
}

}  // namespace tessarine::json
