/*
 * Turns transcript segments into JSON, into readable text and back, and parses the ids they carry.
 * Reading is left to the decoder, while writing sets the keys here and leaves out the optional
 * values that are unset. Ids in UTF-16 and UTF-8 text end in one template that looks hex digits up
 * in a table built at compile time. The plain text of a transcript asks each segment for its
 * display name and starts a new line when that name changes.
 */
#include "meetings/TranscriptSegment.h"

#include <QStringList>

#include <array>

#include "foundation/Json.h"
#include "meetings/MeetingDecoder.h"

namespace tessarine {

QString toString(TranscriptSegment::Speaker speaker) {
    return speaker == TranscriptSegment::Speaker::Me ? QStringLiteral("Me") : QStringLiteral("Them");
}

std::optional<TranscriptSegment::Speaker> speakerFromString(QStringView raw) {
    // The match is exact and case-sensitive, so "me" or an empty string gives nullopt instead of a
    // default speaker.
    if (raw == u"Me") return TranscriptSegment::Speaker::Me;
    if (raw == u"Them") return TranscriptSegment::Speaker::Them;
    return std::nullopt;
}

namespace {

// A table, not comparisons: the digits of random ids defeat branch prediction.
constexpr auto kHexValues = [] {
    std::array<signed char, 256> table{};
    // The entries are signed so that -1 can mark bytes that are no hex digit. 'f' gets 'f' - 'a' +
    // 10 = 15.
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<signed char>(c - 'A' + 10);
    return table;
}();

int hexValue(uchar c) { return kHexValues[c]; }

// Every segment and meeting carries an id, so this runs a million times on a large archive.
template <typename Text>
std::optional<QUuid> parseUuidText(const Text& text) {
    if (text.size() != 36) return std::nullopt;
    uchar bytes[16];
    int b = 0;
    for (int i = 0; i < 36;) {
        // The groups between the dashes have 8, 4, 4, 4 and 12 digits, all even, so a pair of
        // digits never straddles a dash and i + 1 stays below 36. The 32 digits fill the 16 bytes
        // exactly.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(uchar(text[i]));
        const int low = hexValue(uchar(text[i + 1]));
        if (high < 0 || low < 0) return std::nullopt;
        bytes[b++] = uchar(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
}

}  // namespace

std::optional<QUuid> uuidFromText(QStringView text) {
    // toLatin1 has no defined result for characters outside Latin-1, so other text is turned away
    // before the conversion.
    for (QChar c : text) {
        if (c.unicode() > 0x7f) return std::nullopt;
    }
    return parseUuidText(text.toLatin1());
}

std::optional<QUuid> uuidFromText(std::string_view utf8) { return parseUuidText(utf8); }

TranscriptSegment TranscriptSegment::make(Speaker speaker, QString text, double startTime,
                                          double endTime, std::optional<double> confidence,
                                          std::optional<QString> speakerLabel) {
    return TranscriptSegment{QUuid::createUuid(), speaker,    std::move(text),
                             startTime,           endTime,    confidence,
                             std::move(speakerLabel)};
}

TranscriptSegment TranscriptSegment::fromJson(const QJsonValue& value) {
    return decoding::decodeSegment(decoding::QtJsonView(value));
}

QJsonObject TranscriptSegment::toJson() const {
    QJsonObject o{{QStringLiteral("id"), json::uuidString(id)},
                  {QStringLiteral("speaker"), toString(speaker)},
                  {QStringLiteral("text"), text},
                  {QStringLiteral("startTime"), startTime},
                  {QStringLiteral("endTime"), endTime}};
    if (confidence) o.insert(QStringLiteral("confidence"), *confidence);
    if (speakerLabel) o.insert(QStringLiteral("speakerLabel"), *speakerLabel);
    return o;
}

QString TranscriptSegment::displayName(
    const QString& me, const std::optional<QMap<QString, QString>>& speakerNames) const {
    // Me wins over a label. A Them segment labelled "S1" becomes "Ada" when the map holds S1, and
    // stays "S1" when it does not.
    if (speaker == Speaker::Me) return me;
    if (!speakerLabel) return QStringLiteral("Them");
    if (speakerNames) {
        const auto it = speakerNames->constFind(*speakerLabel);
        if (it != speakerNames->constEnd()) return *it;
    }
    return *speakerLabel;
}

QString TranscriptSegment::plainText(const QList<TranscriptSegment>& segments,
                                     const std::optional<QMap<QString, QString>>& speakerNames) {
    QStringList lines;
    std::optional<QString> current;
    QStringList pending;
    const auto flush = [&] {
        if (current && !pending.isEmpty()) lines.append(*current + QStringLiteral(": ") + pending.join(u' '));
        pending.clear();
    };
    for (const TranscriptSegment& s : segments) {
        const QString name = s.displayName(QStringLiteral("Me"), speakerNames);
        // Turns are split by shown name, not by label, so two labels mapped to one name share a
        // line. Me "a", Me "b", Them "c" gives "Me: a b" and then "Them: c".
        if (!current || *current != name) {
            flush();
            current = name;
        }
        pending.append(s.text);
    }
    // The last turn has no change of name after it to push it out.
    flush();
    return lines.join(u'\n');
}

}  // namespace tessarine
