#pragma once

// Lenient reading of the language model's replies in a private-mode insights run, and the
// mapping of the analysis onto the insights document. The model is asked for one JSON object,
// but its reply may come in a code fence, between sentences of prose, cut off at the output
// limit, with a comma before a closing bracket, or with times as minutes and seconds. A field
// the model got wrong costs that field only, with a fixed default; a reply is rejected only when
// no JSON object can be recovered from it at all. Nothing here throws; everything is a pure
// function of its arguments.
//
// Scanning is linear in the reply and never recursive, so a megabyte cut off mid-way or a
// hundred thousand nested brackets cost a few passes over the text; Qt's JSON reader refuses
// documents nested deeper than 1024 levels, which then count as unreadable.

#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "localai/LocalInsightsTaxonomy.h"
#include "shared/MeetingInsights.h"

namespace tessarine::LocalInsightsSpec {

// The raw records mirror the reply schemas field by field; their members are named as the JSON
// keys (matched exactly, case included). Each member is read on its own: absent, null and a value
// of another JSON type all leave it absent. Texts take JSON strings only, numbers JSON numbers
// only (a number written as a string is absent), truth values true and false only. A list is
// absent as a whole when one of its elements is not an object. fromJson gives none only when the
// value itself is not an object; other keys are ignored.

struct RawClassification {
    std::optional<QString> meeting_type;
    std::optional<QString> meeting_role;
    static std::optional<RawClassification> fromJson(const QJsonValue& value);
};

struct RawAgenda {
    std::optional<bool> had_agenda;
    std::optional<double> timestamp;  // seconds
    std::optional<QString> agenda_text;
    std::optional<QString> clarity;
    std::optional<QString> assessment;
    std::optional<QString> coaching_note;
    static std::optional<RawAgenda> fromJson(const QJsonValue& value);
};

struct RawActionItem {
    std::optional<QString> text;
    std::optional<double> timestamp;
    static std::optional<RawActionItem> fromJson(const QJsonValue& value);
};

struct RawClose {
    std::optional<bool> had_summary;
    std::optional<bool> had_action_items;
    std::optional<bool> had_next_steps;
    std::optional<double> close_timestamp;
    std::optional<QString> close_text;
    std::optional<QList<RawActionItem>> action_items;
    std::optional<QString> assessment;
    std::optional<QString> coaching_note;
    static std::optional<RawClose> fromJson(const QJsonValue& value);
};

struct RawEvidence {
    std::optional<double> timestamp;
    std::optional<QString> quote;
    std::optional<QString> takeaway;
    static std::optional<RawEvidence> fromJson(const QJsonValue& value);
};

struct RawDynamicBlock {
    std::optional<QString> id;
    std::optional<QString> title;
    std::optional<QString> assessment;
    std::optional<double> score;
    std::optional<QString> summary;
    std::optional<QList<RawEvidence>> evidence;
    std::optional<QString> next_step;
    static std::optional<RawDynamicBlock> fromJson(const QJsonValue& value);
};

struct RawRecommendation {
    std::optional<QString> type;
    std::optional<double> priority;
    std::optional<QString> title;
    std::optional<QString> body;
    std::optional<QString> icon;
    std::optional<QString> style;
    std::optional<double> timestamp;
    static std::optional<RawRecommendation> fromJson(const QJsonValue& value);
};

// An object with none of these keys is a valid analysis with all four absent.
struct RawAnalysis {
    std::optional<RawAgenda> agenda_setting;
    std::optional<RawClose> meeting_close;
    std::optional<QList<RawDynamicBlock>> dynamic_blocks;
    std::optional<QList<RawRecommendation>> recommendations;
    static std::optional<RawAnalysis> fromJson(const QJsonValue& value);
};

// --- repairs of the reply text ------------------------------------------------------------------

// The first complete JSON object of the reply: trimmed; a reply opening with a code fence loses
// its first line (a fence without any line feed leaves nothing) and everything from the last
// closing fence on; then the text from the first "{" through the "}" that closes it, braces
// inside strings not counted. Only the first "{" is tried. Also used for the participant names
// of the notes.
std::optional<QString> extractJSONObject(const QString& reply);
// A reply whose JSON was cut off, cut back to its last complete element and closed: the last
// cut point (the closing quote of a string, a comma, a closing bracket) ends the text, a comma
// there is dropped, and the open strings, arrays and objects are closed innermost first. None
// when nothing was left open.
std::optional<QString> closeTruncatedJSON(const QString& reply);
// Every value of a key whose name holds "timestamp" written m:ss or h:mm:ss, quoted or not, as
// the number of seconds: "timestamp": "1:23" becomes "timestamp": 83.
QString normalizeTimestamps(const QString& json);
// Every comma followed, after optional white space, by "}" or "]" removed with that white space.
QString removeTrailingCommas(const QString& json);

// --- decoding
// -------------------------------------------------------------------------------------

// The first complete object of the reply, or, when there is none, the reply's cut-off JSON
// closed; its times normalised; read as is, then with trailing commas removed. None when no
// object can be found or neither reading gives a JSON object.
std::optional<RawClassification> parseClassification(const QString& reply);
std::optional<RawAnalysis> parseAnalysis(const QString& reply);

// --- mapping onto the insights document ---------------------------------------------------------

// Absent raw section: absent section.
std::optional<AgendaSettingAnalysis> makeAgendaSetting(const std::optional<RawAgenda>& raw);
std::optional<MeetingCloseAnalysis> makeMeetingClose(const std::optional<RawClose>& raw);
// The blocks whose id is one of the requested specs' (the first block of each id), in reply
// order; at most two evidence items each, without empty ones; the score rounded and held to 1..5.
QList<MeetingDynamicInsightBlock> makeDynamicBlocks(
    const std::optional<QList<RawDynamicBlock>>& raw, const QList<DynamicBlockSpec>& specs);
// With a fresh id; a timestamp above 0 offers "Listen".
Recommendation makeRecommendation(const RawRecommendation& raw);
// Ordered by raw priority, lowest first (absent counts as 0; ties in reply order).
QList<Recommendation> makeRecommendations(const std::optional<QList<RawRecommendation>>& raw);
// The whole document: the dynamic blocks without the not-applicable ones, at most one per
// requested analysis; the agenda and close sections only when requested; at most six
// recommendations; the block list without the standard blocks whose section is missing.
MeetingInsightsResponse makeInsightsResponse(const RawAnalysis& analysis,
                                             const std::optional<FillerWordsAnalysis>& fillerWords,
                                             const QString& meetingType,
                                             const std::optional<QString>& meetingRole,
                                             const QList<DynamicBlockSpec>& specs,
                                             bool includeAgenda, bool includeClose);

}  // namespace tessarine::LocalInsightsSpec
