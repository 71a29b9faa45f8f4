#pragma once

// The rows of an interactive transcript for QML, which the meeting page and a practice call's
// analysis both show: every time carries its "m:ss" label (minutesSeconds), and every outside
// text stays a plain value (the views draw it as plain text).

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

#include "shared/TranscriptSegment.h"

namespace tessarine {

// The rows in the segments' own order: {id, startTime, endTime, timeLabel, speaker, isMe, text,
// words}, `words` the segment's timed words as {at: where the word begins in `text`, startTime}
// (empty without word times). Without `speakerName` a row names its side ("Me" or "Them").
using SpeakerName = std::function<QString(const TranscriptSegment&)>;
QVariantList transcriptRows(const QList<TranscriptSegment>& segments,
                            const SpeakerName& speakerName = {});

}  // namespace tessarine
