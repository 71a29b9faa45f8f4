/*
 * Describes the server's tools to a client and routes a call to the function that answers it. Two
 * tables, built on first use, hold this: a JSON catalogue assembled through tool(), and a hash
 * from tool name to handler. They are joined by the name string alone, so a tool has to be entered
 * in both under the same spelling. callTool() consults the hash and not the catalogue, which means
 * the schemas advertised here are not applied to incoming arguments before a handler sees them.
 */
#include <QHash>

#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"

namespace tessarine::MCPServer {

namespace {

// One input property of a tool. The rows in buildCatalogue() are braced lists that fill the
// members by position, so reordering or inserting a member changes what existing rows mean; a new
// one belongs at the end, with a default.
struct Argument {
    const char* name;
    const char* type;
    const char* description;  // nullptr: none
    bool withScopeEnum = false;
};

// Turns one table row into the JSON object that describes a tool. Names, types and titles go
// through QLatin1String and must stay Latin-1, while descriptions are decoded as UTF-8 and may
// hold other characters.
QJsonObject tool(const char* name, const char* title, const char* description,
                 std::initializer_list<Argument> arguments, QStringList required = {}) {
    QJsonObject properties;
    for (const Argument& a : arguments) {
        QJsonObject schema{{QStringLiteral("type"), QLatin1String(a.type)}};
        // A null description leaves the key out instead of sending an empty text; the query
        // argument of search, for example, ends up as {"type": "string"}.
        if (a.description)
            schema.insert(QStringLiteral("description"), QString::fromUtf8(a.description));
        if (a.withScopeEnum) {
            // The scopes are spelled out here by hand, so a scope added to the search handler must
            // be added to this list before clients can learn of it.
            schema.insert(QStringLiteral("enum"),
                          QJsonArray{QStringLiteral("all"), QStringLiteral("notes"),
                                     QStringLiteral("transcripts")});
        }
        properties.insert(QLatin1String(a.name), schema);
    }
    QJsonObject input{{QStringLiteral("type"), QStringLiteral("object")},
                      {QStringLiteral("properties"), properties}};
    // With no required names the key is left out, as for list_meetings. For archive_stats the
    // properties object is empty as well.
    if (!required.isEmpty())
        input.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
    // readOnlyHint is set for whatever passes through here, so a tool that changes the archive
    // would need a way to turn it off.
    return QJsonObject{
        {QStringLiteral("name"), QLatin1String(name)},
        {QStringLiteral("description"), QString::fromUtf8(description)},
        {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("title"), QLatin1String(title)},
                                                    {QStringLiteral("readOnlyHint"), true}}},
        {QStringLiteral("inputSchema"), input}};
}

// The defaults and maximums quoted in these texts are prose for the client; nothing here passes
// them to the handlers. When a handler's limit changes, its description has to be edited by hand.
QJsonArray buildCatalogue() {
    const char* cursor = "Opaque cursor from a previous page";
    return QJsonArray{
        tool("list_meetings", "List meetings",
             "List meetings newest-first with date, duration, and participants. Call this to "
             "browse or "
             "filter by date range or participant when no meeting id is known yet, e.g. "
             "{ \"from\": \"2026-08-01\", \"participant\": \"Maya\" }.",
             {{"from", "string", "ISO date, inclusive lower bound on the meeting date"},
              {"to", "string", "ISO date, inclusive upper bound on the meeting date"},
              {"participant", "string", "Case-insensitive participant name filter"},
              {"limit", "number", "Max rows (default 20, max 100)"},
              {"cursor", "string", cursor}}),
        tool("search", "Search the meeting archive",
             "Case-insensitive text search over titles, summaries, notes, and transcripts; every "
             "hit "
             "carries provenance (meeting, date, and for transcript hits timestamp and speaker). "
             "Call "
             "this first for any content question (who said what, decisions, topics), e.g. "
             "{ \"query\": \"pricing decision\", \"scope\": \"transcripts\" }.",
             {{"query", "string", nullptr},
              {"scope", "string", nullptr, true},
              {"limit", "number", "Max hits (default 10, max 50)"},
              {"cursor", "string", cursor}},
             {QStringLiteral("query")}),
        tool("get_meeting", "Get a meeting",
             "Fetch one meeting by id: metadata, participants, summary, the user's notes, and "
             "coaching "
             "recommendations when present. Call this once an id is known from list_meetings or "
             "search.",
             {{"id", "string", nullptr}}, {QStringLiteral("id")}),
        tool("get_transcript_segment", "Get a transcript page",
             "One bounded page of speaker-attributed, timestamped transcript lines for a meeting "
             "(default 40 lines, max 200; never the whole transcript). Pass a search hit's ts_sec "
             "as "
             "around_ts to center the page on that moment, or cursor to continue.",
             {{"meeting_id", "string", nullptr},
              {"around_ts", "number", "Seconds from the start to center the page on"},
              {"limit", "number", "Max lines (default 40, max 200)"},
              {"cursor", "string", cursor}},
             {QStringLiteral("meeting_id")}),
        tool("list_people", "List people",
             "List the people who appear in the archive, aggregated from named voices, calendar "
             "attendees, and manual associations: name, email when known, meeting count, last met. "
             "Call this for any question about a person before searching, e.g. before a meeting "
             "with them.",
             {{"query", "string", "Case-insensitive name or email filter"},
              {"limit", "number", "Max rows (default 50, max 200)"}}),
        tool("get_person", "Get a person",
             "Fetch one person by id (from list_people) or by name: identity, whether their voice "
             "is "
             "recognized, the user's notes on them, and their meeting history newest-first. The "
             "meeting "
             "ids feed get_meeting and get_transcript_segment for detail.",
             {{"id", "string", "Person id from list_people, or a name"}}, {QStringLiteral("id")}),
        tool("get_meeting_insights", "Get meeting insights",
             "The full coaching analysis for one meeting: meeting type and role, dynamic insight "
             "blocks "
             "with assessments and verbatim evidence, filler-word statistics, agenda and close "
             "analyses, "
             "and recommendations. Empty when the meeting has not been analyzed.",
             {{"id", "string", nullptr}}, {QStringLiteral("id")}),
        tool("archive_stats", "Archive statistics",
             "One cheap orientation call: how many meetings the archive holds, the date range, "
             "recorded "
             "hours, how many have transcripts, summaries, and insights, and the most frequent "
             "participants. Call this first when unsure what the archive contains.",
             {}),
        tool("get_trends", "Coaching trends",
             "Coaching numbers aggregated over a date range: meeting count and hours, the user's "
             "talk-time share, filler words per minute, meeting-type mix, and the most frequent "
             "participants. Use for questions like \"how has my speaking ratio been this month?\".",
             {{"from", "string", "ISO date, inclusive lower bound"},
              {"to", "string", "ISO date, inclusive upper bound"}}),
    };
}

using Handler = QJsonObject (*)(const QJsonObject&);

// Maps the exact, case-sensitive tool name to its function. The handlers share one signature,
// arguments in and result object out, which is what lets callTool() treat them alike.
const QHash<QString, Handler>& handlers() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe.
    static const QHash<QString, Handler> table{
        {QStringLiteral("list_meetings"), &listMeetings},
        {QStringLiteral("search"), &search},
        {QStringLiteral("get_meeting"), &getMeeting},
        {QStringLiteral("get_transcript_segment"), &getTranscriptSegment},
        {QStringLiteral("list_people"), &listPeople},
        {QStringLiteral("get_person"), &getPerson},
        {QStringLiteral("get_meeting_insights"), &getMeetingInsights},
        {QStringLiteral("archive_stats"), &archiveStats},
        {QStringLiteral("get_trends"), &getTrends},
    };
    return table;
}

}  // namespace

// Builds the array on the first request and hands out the same one from then on, so callers may
// keep the reference.
const QJsonArray& toolCatalogue() {
    static const QJsonArray catalogue = buildCatalogue();
    return catalogue;
}

// Runs the named tool and returns its result object. An unknown name throws ToolError, which
// reaches the client as a tool error and not as a protocol error.
QJsonObject callTool(const QString& name, const QJsonObject& arguments) {
    // value() looks the name up without adding an entry. Null marks an unknown tool, so no handler
    // in the table may be null.
    const Handler handler = handlers().value(name, nullptr);
    if (!handler)
        throw ToolError(QStringLiteral("unknown tool ") + quotedArgument(name));
    // Missing or mistyped arguments reach the handler unchanged, and it has to deal with them
    // itself.
    return handler(arguments);
}

}  // namespace tessarine::MCPServer
