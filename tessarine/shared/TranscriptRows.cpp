#include "shared/TranscriptRows.h"

#include <QUuid>
#include <QVariantMap>

#include "foundation/Text.h"

namespace tessarine {

QVariantList transcriptRows(const QList<TranscriptSegment>& segments,
                            const SpeakerName& speakerName) {
    QVariantList rows;
    rows.reserve(segments.size());
    for (const TranscriptSegment& s : segments) {
        const bool me = s.speaker == TranscriptSegment::Speaker::Me;
        rows << QVariantMap{
            {u"id"_qs, s.id.toString(QUuid::WithoutBraces)},
            {u"startTime"_qs, s.startTime},
            {u"endTime"_qs, s.endTime},
            {u"timeLabel"_qs, minutesSeconds(s.startTime)},
            {u"speaker"_qs, speakerName ? speakerName(s) : (me ? u"Me"_qs : u"Them"_qs)},
            {u"isMe"_qs, me},
            {u"text"_qs, s.text}};
    }
    return rows;
}

}  // namespace tessarine
