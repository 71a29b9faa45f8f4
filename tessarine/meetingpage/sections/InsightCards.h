#pragma once

#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

#include "shared/MeetingInsights.h"
#include "shared/TranscriptRows.h"

namespace tessarine::InsightCards {

// The values the classic page's coaching cards bind to; QML only lays them out. Every outside
// text stays a plain value (the views draw it as plain text), and every time carries its
// "m:ss" label (minutesSeconds).

// {total, perMinute, note, times: [seconds], instances: [{id, word, timestamp, timeLabel,
// context}]}. "Total" is the document's figure, never the length of the list.
QVariantMap fillerWords(const FillerWordsAnalysis& analysis);
// {id, title, body, accent, timestamp, timeLabel, actionLabel, hasMoment}: hasMoment when the
// recommendation names a time and asks to play it; the view adds the loaded recording.
QVariantMap recommendation(const Recommendation& recommendation);
// {moment: null | {timestamp, timeLabel, clarity, quote}, suggestion}.
QVariantMap agendaSetting(const AgendaSettingAnalysis& analysis);
// {flags: [{label, done}], closeMoment: null | {timestamp, timeLabel, quote},
//  actionItems: [{id, text, timestamp, timeLabel}], suggestion}.
QVariantMap meetingClose(const MeetingCloseAnalysis& analysis);

}  // namespace tessarine::InsightCards
