#include "shared/TranscriptRows.h"

#include <QUuid>
#include <QVariantMap>

#include <cmath>

namespace tessarine {

QString momentTimeLabel(double seconds) {
    // Checked before the conversion: a NaN, infinite or beyond-64-bit value has no integer, and
    // converting one is undefined. 2^63 itself is out of range, so the bound is exclusive.
    qint64 s = 0;
    if (std::isfinite(seconds) && seconds > 0 && seconds < 9223372036854775808.0)
        s = qint64(seconds);
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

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
            {u"timeLabel"_qs, momentTimeLabel(s.startTime)},
            {u"speaker"_qs, speakerName ? speakerName(s) : (me ? u"Me"_qs : u"Them"_qs)},
            {u"isMe"_qs, me},
            {u"text"_qs, s.text}};
    }
    return rows;
}

}  // namespace tessarine
