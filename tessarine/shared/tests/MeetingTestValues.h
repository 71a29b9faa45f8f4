#pragma once

// Small meetings for the tests of the store's rules and derived values.

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include "shared/Meeting.h"

namespace tessarine::testing {

inline Meeting meetingWith(QString transcript, QList<TranscriptSegment> segments = {},
                           bool withSegments = false) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.userId = QUuid::createUuid();
    m.source = QStringLiteral("mac");
    m.transcript = std::move(transcript);
    if (withSegments || !segments.isEmpty())
        m.timestampedTranscript = segments;
    m.createdAt = m.updatedAt = QDateTime::currentDateTimeUtc();
    return m;
}

// `n` words, one blank between each.
inline QString words(int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(QStringLiteral("word"));
    return list.join(u' ');
}

}  // namespace tessarine::testing
