#pragma once

// The system texts of the two model calls of a private-mode insights run (classification, then
// analysis), each ending with the JSON schema its reply must follow, and the three sections that
// head both user texts: meeting metadata, people context, job context, in that order. Each
// section is empty when it has nothing to say and otherwise ends with a blank line, so the
// generator can simply concatenate them.
//
// Pure text building, afresh on every call; any thread may call.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "localai/LocalInsightsTaxonomy.h"
#include "shared/InsightsContext.h"

namespace tessarine::LocalInsightsSpec {

// The title, attendees and the calendar's scheduled length in whole minutes; a length of 0 says
// nothing and is left out.
QString meetingMetadataSection(const std::optional<QString>& title,
                               const std::optional<QStringList>& attendees,
                               std::optional<qint64> scheduledMinutes);
// The known attendees' profiles from earlier analysed meetings.
QString peopleContextSection(const QList<KnownPersonContext>& people);
// The linked job's company, role, brief (first 7,000 user-perceived characters) and its first
// ten anticipated questions, read from the jobs store's keys.
QString jobContextSection(const std::optional<JobInsightsContext>& job);

// `minutes` is the meeting's length, written with one decimal and a point in every locale.
QString classificationPrompt(bool hasSpeakerLabels, const QString& notes, double minutes);
// `meetingType` and `role` already normalised, `specs` the requested dynamic blocks in order;
// the agenda and close sections only when the type's standard blocks hold them.
QString analysisPrompt(bool hasSpeakerLabels, const QString& notes, const QString& userContext,
                       const QString& meetingType, double minutes,
                       const std::optional<QString>& role, const QList<DynamicBlockSpec>& specs,
                       bool includeAgenda, bool includeClose);

}  // namespace tessarine::LocalInsightsSpec
