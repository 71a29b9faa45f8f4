#pragma once

// The rows of an interactive transcript for QML, which the meeting page and a practice call's
// analysis both show: every time carries its "%d:%02d" label made here, and every outside text
// stays a plain value (the views draw it as plain text).

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

#include "shared/TranscriptSegment.h"

namespace tessarine {

// "%d:%02d" of whole seconds toward zero, no hour part (3725 s read 62:05, 1e8 s 1666666:40); a
// negative, NaN, infinite or beyond-64-bit time reads 0:00.
QString momentTimeLabel(double seconds);

// The rows in the segments' own order: {id, startTime, endTime, timeLabel, speaker, isMe, text}.
// Without `speakerName` a row names its side ("Me" or "Them").
using SpeakerName = std::function<QString(const TranscriptSegment&)>;
QVariantList transcriptRows(const QList<TranscriptSegment>& segments,
                            const SpeakerName& speakerName = {});

}  // namespace tessarine
