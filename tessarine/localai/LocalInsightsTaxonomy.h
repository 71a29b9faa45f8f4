#pragma once

// The vocabulary that the two model calls of a private-mode insights run share: the meeting
// types the classifier may answer, the two roles the user can hold in each, the standard
// sections each type gets, and the catalogue of role-specific analyses ("dynamic blocks") the
// analysis call is asked to fill. Every type, role and block-type string is one of the
// MeetingType, MeetingRole and InsightBlockType constants the meeting page shows the document
// with.
//
// The tables are constants built once on first use (safe when several threads get there
// together); every operation is a pure function of its arguments and the tables.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "shared/MeetingInsights.h"

namespace tessarine::LocalInsightsSpec {

// One role-specific analysis the model may be asked for.
struct DynamicBlockSpec {
    // lowerCamelCase, unique across the catalogue; the model answers with it and the block list
    // uses it as the block's id.
    QString id;
    // The display title the model is told to use; not unique ("Question Quality" three times).
    QString label;
    // One or two sentences telling the model what to assess, written about "the user".
    QString prompt;
    bool operator==(const DynamicBlockSpec&) const = default;
};

// A role key ("interviewee", ..., "default") to its ordered specs: the order in which the blocks
// are requested and numbered in the prompt.
using RoleBlocks = QHash<QString, QList<DynamicBlockSpec>>;

// The twelve types the classifier may answer, in the order of the classification schema's
// enumeration ("presentation" is a MeetingType the page knows but not one of these).
const QStringList& meetingTypes();
// The fifteen roles, in the order of the classification schema's enumeration.
const QStringList& meetingRoles();
// Type to its two valid roles, in order; "general" has none.
const QHash<QString, QStringList>& rolesByMeetingType();
// Type to its standard block types, in order.
const QHash<QString, QStringList>& standardBlocksByMeetingType();
// Block type to its display label.
const QHash<QString, QString>& blockLabels();
// Type to role key to specs. Each type but "general" has its two roles (three specs each) and
// "default" (one analysis that sums them up, for when no role was found); "general" has only
// "default", with two specs. 79 specs in 34 lists.
const QHash<QString, RoleBlocks>& dynamicBlockCatalogue();

// The classifier's answer when it is exactly (case and blanks included) one of the twelve
// types, else "general".
QString normalizedMeetingType(const std::optional<QString>& raw);
// The role when it is exactly one of the two roles of the type; none otherwise, and always for
// "general".
std::optional<QString> normalizedMeetingRole(const QString& type,
                                             const std::optional<QString>& role);
// The blocks requested from the model: the type's list for the role, else the type's "default",
// else general's "default" (so also for a type outside the catalogue).
QList<DynamicBlockSpec> dynamicBlockSpecs(const QString& type, const std::optional<QString>& role);
// The standard block types of the type, or those of "general" ("fillerWords") for a type outside
// the table. The analysis asks for the agenda section only when they hold "agendaSetting", for
// the close section only when they hold "meetingClose".
QStringList standardBlocks(const QString& type);
// The document's ordered block list: recommendations first, then each decoded dynamic block
// whose id is not taken yet, then the type's standard blocks that are neither hidden (their
// section is missing from the document) nor taken; `order` is the position in the list.
QList<InsightBlockDescriptor> insightBlocks(const QString& type,
                                            const QList<MeetingDynamicInsightBlock>& dynamicBlocks,
                                            const QSet<QString>& hiddenTypes);

}  // namespace tessarine::LocalInsightsSpec
