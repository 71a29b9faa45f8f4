#include "meetings/TranscriptSegment.h"

#include <QStringList>

#include "foundation/Json.h"

namespace tessarine {

QString toString(TranscriptSegment::Speaker speaker) {
    return speaker == TranscriptSegment::Speaker::Me ? QStringLiteral("Me") : QStringLiteral("Them");
}

std::optional<TranscriptSegment::Speaker> speakerFromString(QStringView raw) {
    if (raw == u"Me") return TranscriptSegment::Speaker::Me;
    if (raw == u"Them") return TranscriptSegment::Speaker::Them;
    return std::nullopt;
}

TranscriptSegment TranscriptSegment::make(Speaker speaker, QString text, double startTime,
                                          double endTime, std::optional<double> confidence,
                                          std::optional<QString> speakerLabel) {
    return TranscriptSegment{QUuid::createUuid(), speaker,    std::move(text),
                             startTime,           endTime,    confidence,
                             std::move(speakerLabel)};
}

TranscriptSegment TranscriptSegment::fromJson(const QJsonValue& value) {
    if (!value.isObject()) throw DecodingError(QStringLiteral("a transcript segment is not an object"));
    const QJsonObject o = value.toObject();
    // One key set for the whole object: the presence of "startTime" decides, whatever its value.
    const bool camel = o.contains(u"startTime");
    const QStringView startKey = camel ? u"startTime" : u"start_time";
    const QStringView endKey = camel ? u"endTime" : u"end_time";

    TranscriptSegment s;
    const auto id = json::string(o, u"id");
    const auto uuid = id ? json::parseUuid(*id) : std::nullopt;
    s.id = uuid ? *uuid : QUuid::createUuid();

    const auto speakerText = json::string(o, u"speaker");
    if (!speakerText) throw DecodingError(QStringLiteral("segment key \"speaker\" is missing or not a text"));
    const auto speaker = speakerFromString(*speakerText);
    if (!speaker) {
        throw DecodingError(QStringLiteral("segment speaker \"%1\" is neither Me nor Them").arg(*speakerText));
    }
    s.speaker = *speaker;

    const auto text = json::string(o, u"text");
    if (!text) throw DecodingError(QStringLiteral("segment key \"text\" is missing or not a text"));
    s.text = *text;

    const auto start = json::number(o, startKey);
    if (!start) {
        throw DecodingError(
            QStringLiteral("segment key \"%1\" is missing or not a number").arg(startKey.toString()));
    }
    s.startTime = *start;
    s.endTime = json::number(o, endKey).value_or(0.0);
    s.confidence = json::number(o, u"confidence");
    if (camel) s.speakerLabel = json::string(o, u"speakerLabel");
    return s;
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
        QString name;
        if (s.speaker == Speaker::Me) {
            name = QStringLiteral("Me");
        } else if (s.speakerLabel) {
            name = speakerNames && speakerNames->contains(*s.speakerLabel)
                       ? speakerNames->value(*s.speakerLabel)
                       : *s.speakerLabel;
        } else {
            name = QStringLiteral("Them");
        }
        if (!current || *current != name) {
            flush();
            current = name;
        }
        pending.append(s.text);
    }
    flush();
    return lines.join(u'\n');
}

}  // namespace tessarine
