#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>
#include <string_view>

#include "foundation/Error.h"

namespace tessarine {

// One stretch of speech: who spoke, what was said and when. Lists of segments keep the order in
// which they were produced.
struct TranscriptSegment {
    enum class Speaker { Me, Them };

    // One recognised word of the text and its span in seconds, on the segment's own timeline.
    struct Word {
        QString word;
        double startTime = 0;
        double endTime = 0;
        bool operator==(const Word&) const = default;
    };

    QUuid id;
    Speaker speaker = Speaker::Me;
    QString text;
    double startTime = 0;
    double endTime = 0;
    std::optional<double> confidence;
    std::optional<QString> speakerLabel;
    // The text's words in order with their times, where the recogniser gave them: the text is
    // these words with blanks between them. A tapped word plays from its own start, not the
    // segment's. Written under "words" only when present.
    std::optional<QList<Word>> words;

    // A segment with a fresh random id.
    static TranscriptSegment make(Speaker speaker, QString text, double startTime, double endTime,
                                  std::optional<double> confidence = std::nullopt,
                                  std::optional<QString> speakerLabel = std::nullopt);

    // Reads the camelCase key set when the object carries "startTime", else the snake_case one
    // (which has no speaker label). Throws DecodingError.
    static TranscriptSegment fromJson(const QJsonValue& value);
    // Always the camelCase keys; absent optionals are left out.
    QJsonObject toJson() const;

    // The same segment moved by `offset` seconds, its words with it.
    TranscriptSegment shiftedBy(double offset) const;

    // Who spoke, for reading: `me` for the user's own speech, the name given to the speaker's
    // label when there is one, else the label itself, and "Them" for an unlabelled other side.
    QString displayName(const QString& me,
                        const std::optional<QMap<QString, QString>>& speakerNames) const;

    // Consecutive segments of the same display name joined into "Name: text text" lines.
    static QString plainText(
        const QList<TranscriptSegment>& segments,
        const std::optional<QMap<QString, QString>>& speakerNames = std::nullopt);

    bool operator==(const TranscriptSegment&) const = default;
};

QString toString(TranscriptSegment::Speaker speaker);
std::optional<TranscriptSegment::Speaker> speakerFromString(QStringView raw);

}  // namespace tessarine
