/*
 * Builds, serialises, shifts and names transcript segments, and joins them into readable text. The
 * speaker strings serve as stored values in the JSON, while displayName picks what a reader sees;
 * plainText groups by that displayed name. Decoding is left to the meeting decoder, and writing is
 * done here, so a key changed in toJson must stay readable there.
 */
#include "shared/TranscriptSegment.h"

#include <QJsonArray>
#include <QStringList>

#include "foundation/Json.h"
#include "shared/MeetingDecoder.h"

namespace tessarine {

QString toString(TranscriptSegment::Speaker speaker) {
    return speaker == TranscriptSegment::Speaker::Me ? QStringLiteral("Me")
                                                     : QStringLiteral("Them");
}

// Exact, case-sensitive inverse of toString: "me" or an empty text gives no speaker.
std::optional<TranscriptSegment::Speaker> speakerFromString(QStringView raw) {
    if (raw == u"Me")
        return TranscriptSegment::Speaker::Me;
    if (raw == u"Them")
        return TranscriptSegment::Speaker::Them;
    return std::nullopt;
}

TranscriptSegment TranscriptSegment::make(Speaker speaker, QString text, double startTime,
                                          double endTime, std::optional<double> confidence,
                                          std::optional<QString> speakerLabel) {
    // Positional initialisation follows the field order of the struct; the last `{}` leaves
    // `words` absent.
    return TranscriptSegment{
        QUuid::createUuid(),     speaker, std::move(text), startTime, endTime, confidence,
        std::move(speakerLabel), {}};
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
    // Presence is tested, not the value, so a confidence of 0 is still written.
    if (confidence)
        o.insert(QStringLiteral("confidence"), *confidence);
    if (speakerLabel)
        o.insert(QStringLiteral("speakerLabel"), *speakerLabel);
    // A present but empty word list is written as [], which keeps it distinct from an absent one.
    if (words) {
        QJsonArray list;
        for (const Word& w : *words)
            list.append(QJsonObject{{QStringLiteral("word"), w.word},
                                    {QStringLiteral("startTime"), w.startTime},
                                    {QStringLiteral("endTime"), w.endTime}});
        o.insert(QStringLiteral("words"), list);
    }
    return o;
}

// Shifting 3.0–5.0 by 60 gives 63.0–65.0, and a word at 3.5 moves to 63.5. The copy keeps the id,
// and a negative offset can take times below zero.
TranscriptSegment TranscriptSegment::shiftedBy(double offset) const {
    TranscriptSegment out = *this;
    out.startTime += offset;
    out.endTime += offset;
    if (out.words) {
        for (Word& w : *out.words) {
            w.startTime += offset;
            w.endTime += offset;
        }
    }
    return out;
}

QString TranscriptSegment::displayName(
    const QString& me, const std::optional<QMap<QString, QString>>& speakerNames) const {
    if (speaker == Speaker::Me)
        return me;
    if (!speakerLabel)
        return QStringLiteral("Them");
    // A label missing from the map falls through to the label itself; a name that is found is
    // returned even when empty.
    if (speakerNames) {
        const auto it = speakerNames->constFind(*speakerLabel);
        if (it != speakerNames->constEnd())
            return *it;
    }
    return *speakerLabel;
}

// "Hi" and "there" from Me, then "Hello" from a label named Ana, give "Me: Hi there" and "Ana:
// Hello". Two labels given the same name share a line when adjacent.
QString TranscriptSegment::plainText(const QList<TranscriptSegment>& segments,
                                     const std::optional<QMap<QString, QString>>& speakerNames) {
    QStringList lines;
    std::optional<QString> current;
    QStringList pending;
    const auto flush = [&] {
        if (current && !pending.isEmpty())
            lines.append(*current + QStringLiteral(": ") + pending.join(u' '));
        pending.clear();
    };
    for (const TranscriptSegment& s : segments) {
        const QString name = s.displayName(QStringLiteral("Me"), speakerNames);
        if (!current || *current != name) {
            // Must run before `current` changes, since the pending texts belong to the previous
            // name.
            flush();
            current = name;
        }
        pending.append(s.text);
    }
    // The loop flushes only on a change of name, so the last group is still pending here.
    flush();
    return lines.join(u'\n');
}

}  // namespace tessarine
