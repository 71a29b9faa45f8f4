/*
 * Builds the reply text to one model call from its system text and prompt. The reply function has
 * recognise match the system text against a phrase table, then hands the prompt to the builder for
 * that kind of call. Builders that quote speech parse it with linesOf, most of them after
 * transcriptOf has cut the transcript out of the surrounding prompt. The analysis also reads the
 * system text, since the schema and the block list in it decide which parts the reply holds.
 * Nothing is kept between calls but constant tables and compiled patterns, so equal requests get
 * equal replies.
 */
#include "ProviderReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace tessarine::localprovider {

namespace {

// How each call of the application is told apart: a phrase of its system text, tried in this
// order (the more specific first; the notes instruction's own rules come last, since the passes
// over finished notes speak of notes too). The application's texts are the source of these
// phrases; when one is reworded, this table is what changes.
struct Recognition {
    // Looked for anywhere in the system text, with case and punctuation as written here.
    QStringView phrase;
    CallKind kind;
};
// The first row that matches wins. A system text that matches no row is taken as a question and
// gets CallKind::Answer.
constexpr Recognition recognitions[] = {
    {u"Identify the people who are actually speaking", CallKind::Participants},
    {u"You are distilling one section of a meeting transcript", CallKind::Distillation},
    {u"You will receive dense narratives of consecutive sections", CallKind::Merge},
    {u"Rewrite these meeting notes so they read like quick notes", CallKind::Tightening},
    {u"You are checking meeting notes against the meeting transcript", CallKind::Verification},
    {u"Give this meeting a short, specific label", CallKind::Title},
    {u"You are classifying a meeting transcript", CallKind::Classification},
    {u"analyzing a meeting for role-specific feedback", CallKind::Analysis},
    {u"Notes Style (required", CallKind::Notes},
    {u"meeting analyst", CallKind::Notes},
};

// Where the transcript starts in each call's prompt (after the metadata and context sections),
// and where it ends when something follows it.
constexpr QStringView transcriptOpenings[] = {
    u"<full_meeting_transcript>\n",
    u"Classify this meeting transcript:\n\n",
    u"coaching insights:\n\n",
    u"treat it as the complete record of the meeting):\n",
    u"Transcript:\n",
};
// Both endings are tried on every prompt. The second is the same text as notesToCheck: here it
// marks what to cut off the transcript, there what to keep for the verification reply.
constexpr QStringView transcriptEndings[] = {u"\n</full_meeting_transcript>",
                                             u"\n\nNotes to check:\n"};

// The meeting type a transcript's words suggest, with the user's role; "general" otherwise.
struct TypeHint {
    // Must be lower case, because classification lowers the transcript before it looks for the
    // word.
    QStringView word;
    QStringView type;
    QStringView role;
};
// Table order decides, not the position in the transcript: one that mentions a sync and later an
// interview is typed as an interview. The words match as substrings, so "interviews" counts too.
constexpr TypeHint typeHints[] = {
    {u"interview", u"interview", u"interviewee"},
    {u"standup", u"standup", u"participant"},
    {u"stand-up", u"standup", u"participant"},
    {u"sync", u"weekly_team_meeting", u"participant"},
};

// The JSON schema has to follow this phrase directly and run to the end of the system text; see
// replySchema.
constexpr QStringView schemaOpening = u"matching exactly this schema: ";
constexpr QStringView notesToCheck = u"\n\nNotes to check:\n";
constexpr int quoteWords = 8;

// Cuts the transcript out of a prompt. A prompt with none of the openings is kept from its start,
// so a bare transcript passes through whole.
QString transcriptOf(const QString& prompt) {
    QStringView text = prompt;
    // The search goes by table order, not by which opening stands first in the prompt. The general
    // "Transcript:" comes last so that a more specific opening is preferred when both are present.
    for (const QStringView opening : transcriptOpenings) {
        const qsizetype at = text.indexOf(opening);
        if (at >= 0) {
            text = text.mid(at + opening.size());
            break;
        }
    }
    // No break here, unlike above: each ending found shortens the text further, and one that is
    // absent changes nothing.
    for (const QStringView ending : transcriptEndings) {
        const qsizetype at = text.indexOf(ending);
        if (at >= 0)
            text = text.left(at);
    }
    return text.toString();
}

// One line as a transcript writes it: "Me: [1:05] text", "Them: text" or "[0:00] text".
struct Line {
    QString speaker;  // empty when the line has no label
    // Stays 0 when the line has no time, so a missing time and [0:00] look the same to callers.
    double seconds = 0;
    QString text;
    QString whole;  // the line as it stands, trimmed
};

// Splits one line into label, time and speech. "Me: [1:05] We ship" gives the speaker "Me", 65
// seconds and "We ship"; a blank line gives nullopt.
std::optional<Line> parseLine(const QString& raw) {
    // Label and time are both optional, so a line of bare speech still matches. A label is up to
    // 40 characters before a colon and may not hold brackets, which keeps the "[0" of "[0:05]"
    // from being read as a speaker.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?:([^:\[\]\n]{1,40}):\s*)?(?:\[(\d+):(\d{2})(?::(\d{2}))?\]\s*)?(.*)$)"));
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(trimmed);
    Line line;
    line.whole = trimmed;
    line.speaker = match.captured(1).trimmed();
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        const double first = match.captured(2).toDouble();
        const double second = match.captured(3).toDouble();
        // A third number turns the first from minutes into hours: [2:30] is 150 seconds, while
        // [1:02:03] is 3600 + 120 + 3 = 3723.
        line.seconds = match.captured(4).isEmpty()
                           ? first * 60 + second
                           : first * 3600 + second * 60 + match.captured(4).toDouble();
    }
    line.text = match.captured(5).trimmed();
    return line;
}

// Lines without speech are dropped, including those with just a label or a time, so callers may
// quote any line they get and the line counts cover speech alone.
QList<Line> linesOf(const QString& transcript) {
    QList<Line> lines;
    for (const QString& raw : transcript.split(u'\n')) {
        if (auto line = parseLine(raw); line && !line->text.isEmpty())
            lines.append(*line);
    }
    return lines;
}

// The user's first line when the transcript tells the user apart, else its first line.
std::optional<Line> userLine(const QList<Line>& lines) {
    for (const Line& line : lines) {
        if (line.speaker == u"Me")
            return line;
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.first();
}

// Splits on spaces, so runs of spaces shrink to one. The ellipsis is added when words were left
// out; a text of exactly count words gets none.
QString firstWords(const QString& text, int count) {
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (words.size() <= count)
        return words.join(u' ');
    return words.mid(0, count).join(u' ') + QStringLiteral("…");
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// JSON null, not an empty string, tells the reader that no name was found.
QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Names only where a speaker gives their own ("I'm Sam"), with that line as the evidence, the way
// the instruction asks.
QString participants(const QString& prompt) {
    static const QRegularExpression introduction(
        QStringLiteral(R"(\b(?:I'm|I am|this is)\s+(\p{Lu}[\p{L}'-]+))"));
    QString me, meEvidence;
    QJsonArray them, themEvidence;
    QStringList seen;
    // Reads the whole prompt without transcriptOf, so instructions in the prompt would be parsed
    // as lines too.
    for (const Line& line : linesOf(prompt)) {
        const QRegularExpressionMatch match = introduction.match(line.text);
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        if (line.speaker == u"Me") {
            // The user's first introduction stands; later ones are ignored.
            if (me.isEmpty()) {
                me = name;
                meEvidence = line.whole;
            }
        } else if (!line.speaker.isEmpty() && !seen.contains(name)) {
            seen.append(name);
            them.append(name);
            themEvidence.append(line.whole);
        }
    }
    return compact({{QStringLiteral("me"), textOrNull(me)},
                    {QStringLiteral("me_evidence"), textOrNull(meEvidence)},
                    {QStringLiteral("them"), them},
                    {QStringLiteral("them_evidence"), themEvidence}});
}

// Takes the prompt as the section itself, with no opening to cut. The speaker is quoted by the
// label in the text, or as "a speaker" when there is none.
QString distillation(const QString& section) {
    const QList<Line> lines = linesOf(section);
    if (lines.isEmpty())
        return QStringLiteral("The section holds no speech.");
    const Line& first = lines.first();
    return QStringLiteral("The section opens with %1 saying \"%2\" and runs for %3 lines.")
        .arg(first.speaker.isEmpty() ? QStringLiteral("a speaker") : first.speaker,
             firstWords(first.text, 20))
        .arg(lines.size());
}

QString merge(const QString& prompt) {
    // A heading counts at the start of the prompt or after a blank line, so "Section 2:" within a
    // sentence does not split it. Text before the first heading would be kept as a part.
    static const QRegularExpression heading(QStringLiteral(R"((?:^|\n\n)Section \d+:\n)"));
    QStringList parts = prompt.split(heading, Qt::SkipEmptyParts);
    for (QString& part : parts)
        part = part.trimmed();
    // Parts that held just whitespace are empty after the trim and would otherwise leave double
    // spaces in the joined text.
    parts.removeAll(QString());
    return parts.join(u' ');
}

// Keeps the shape notes are expected to have, level-2 headings with "- " bullets, even when there
// is no speech.
QString notes(const QString& prompt) {
    const QList<Line> lines = linesOf(transcriptOf(prompt));
    QString text = QStringLiteral("## Discussion Highlights\n\n");
    if (lines.isEmpty()) {
        text += QStringLiteral("- The transcript held no speech to summarise");
    } else {
        const Line& first = lines.first();
        text += QStringLiteral("- Opened with: \"%1\"\n").arg(firstWords(first.whole, quoteWords));
        text += QStringLiteral("- %1 transcript lines in all").arg(lines.size());
        // With a single line the opening and closing quotes would be the same, so the closing
        // bullet is left out.
        if (lines.size() > 1)
            text += QStringLiteral("\n- Closed with: \"%1\"")
                        .arg(firstWords(lines.last().whole, quoteWords));
    }
    text += QStringLiteral("\n\n## Next Steps\n\n- Owner unclear: follow up on the points raised");
    return text;
}

QString title(const QString& prompt) {
    // The longer words carry the topic; the short ones are greetings and glue.
    static const QRegularExpression word(QStringLiteral(R"([\p{L}\p{N}]{5,})"));
    // Collects words of five or more letters or digits, line by line. "Let's review the launch
    // plan for the sync" yields "review" and "launch", hence "Review Launch".
    const QList<Line> lines = linesOf(transcriptOf(prompt));
    QStringList words;
    for (const Line& line : lines) {
        QRegularExpressionMatchIterator it = word.globalMatch(line.text);
        while (it.hasNext() && words.size() < 3) {
            QString found = it.next().captured();
            found[0] = found[0].toUpper();
            words.append(found);
        }
        // Stopping after the line that brings the count to two, with the limit of three above,
        // keeps the label at two or three words.
        if (words.size() >= 2)
            break;
    }
    // A single long word is not used as a label; the fixed one replaces it.
    if (words.size() < 2)
        return QStringLiteral("Meeting Recap");
    return words.join(u' ');
}

// Picks the type by the first hint word found. Without one the type is "general" and the role
// stays JSON null.
QString classification(const QString& prompt) {
    const QString transcript = transcriptOf(prompt).toLower();
    QString type = QStringLiteral("general");
    QJsonValue role = QJsonValue::Null;
    for (const TypeHint& hint : typeHints) {
        if (transcript.contains(hint.word)) {
            type = hint.type.toString();
            role = hint.role.toString();
            break;
        }
    }
    return compact(
        {{QStringLiteral("meeting_type"), type},
         {QStringLiteral("meeting_role"), role},
         {QStringLiteral("confidence"), 0.6},
         {QStringLiteral("rationale"),
          type == u"general" ? QStringLiteral("No meeting type stands out in the transcript.")
                             : QStringLiteral("The transcript speaks of a %1.").arg(type)}});
}

// The reply schema that ends the analysis system text; empty when there is none to read.
QJsonObject replySchema(const QString& system) {
    // The last occurrence is used because the schema closes the text. Anything after the JSON
    // makes the parse fail, which gives an empty object, and analysis then leaves out the agenda,
    // the close and the blocks.
    const qsizetype at = system.lastIndexOf(schemaOpening);
    if (at < 0)
        return {};
    return QJsonDocument::fromJson(system.mid(at + schemaOpening.size()).trimmed().toUtf8())
        .object();
}

// A requested block's label, as the system text lists it: "1. id (Label): …".
QString blockLabel(const QString& system, const QString& id) {
    // The id is escaped because it becomes part of the pattern, which is therefore built per call.
    // An id that is not listed serves as its own label.
    const QRegularExpression listed(
        QStringLiteral(R"(\n\d+\. %1 \(([^)\n]*)\):)").arg(QRegularExpression::escape(id)));
    const QRegularExpressionMatch match = listed.match(system);
    return match.hasMatch() ? match.captured(1) : id;
}

QString analysis(const QString& system, const QString& prompt) {
    const QList<Line> lines = linesOf(transcriptOf(prompt));
    // The opening is the user's own line where one is labelled "Me", while the closing is the last
    // line whoever speaks it. Without lines both are blank, with 0 seconds and an empty quote.
    const Line opening = userLine(lines).value_or(Line{});
    const Line closing = lines.isEmpty() ? Line{} : lines.last();
    const QString quote = firstWords(opening.text, 12);

    // The schema's properties decide which standard sections are written. A section it does not
    // name is left out entirely rather than sent as null.
    const QJsonObject properties = replySchema(system).value(u"properties").toObject();
    QJsonObject result;
    if (properties.contains(u"agenda_setting")) {
        result.insert(u"agenda_setting",
                      QJsonObject{{QStringLiteral("had_agenda"), !quote.isEmpty()},
                                  {QStringLiteral("timestamp"), opening.seconds},
                                  {QStringLiteral("agenda_text"), quote},
                                  {QStringLiteral("clarity"), QStringLiteral("implicit")},
                                  {QStringLiteral("assessment"), QStringLiteral("present")},
                                  {QStringLiteral("coaching_note"),
                                   QStringLiteral("You could name the purpose in your first minute "
                                                  "so everyone knows the goal.")}});
    }
    if (properties.contains(u"meeting_close")) {
        result.insert(
            u"meeting_close",
            QJsonObject{{QStringLiteral("had_summary"), false},
                        {QStringLiteral("had_action_items"), false},
                        {QStringLiteral("had_next_steps"), true},
                        {QStringLiteral("close_timestamp"), closing.seconds},
                        {QStringLiteral("close_text"), firstWords(closing.text, 12)},
                        {QStringLiteral("action_items"), QJsonArray{}},
                        {QStringLiteral("assessment"), QStringLiteral("adequate")},
                        {QStringLiteral("coaching_note"),
                         QStringLiteral("You could close by restating who does what by when.")}});
    }
    // Walks the schema to the list of block ids. A missing step reads as an empty object or array
    // in Qt's JSON classes, so the chain needs no checks and ends in no blocks.
    const QJsonArray ids = properties.value(u"dynamic_blocks")
                               .toObject()
                               .value(u"items")
                               .toObject()
                               .value(u"properties")
                               .toObject()
                               .value(u"id")
                               .toObject()
                               .value(u"enum")
                               .toArray();
    QJsonArray blocks;
    // One block per id, in the schema's order. With no quote the evidence list stays empty instead
    // of citing an empty line.
    for (const QJsonValue& id : ids) {
        QJsonArray evidence;
        if (!quote.isEmpty()) {
            evidence.append(
                QJsonObject{{QStringLiteral("timestamp"), opening.seconds},
                            {QStringLiteral("quote"), quote},
                            {QStringLiteral("takeaway"),
                             QStringLiteral("You gave the others something concrete to answer.")}});
        }
        blocks.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), blockLabel(system, id.toString())},
            {QStringLiteral("assessment"), QStringLiteral("solid")},
            {QStringLiteral("score"), 3},
            {QStringLiteral("summary"),
             quote.isEmpty()
                 ? QStringLiteral("You said little that this block could weigh.")
                 : QStringLiteral("You opened with \"%1\", which set the direction.").arg(quote)},
            {QStringLiteral("evidence"), evidence},
            {QStringLiteral("next_step"),
             QStringLiteral("Next time, say the one point you want remembered first.")}});
    }
    QJsonObject tip{
        {QStringLiteral("type"), QStringLiteral("tip")},
        {QStringLiteral("priority"), 1},
        {QStringLiteral("title"), QStringLiteral("Lead with your main point")},
        {QStringLiteral("body"), QStringLiteral("Say what you want decided before the details.")},
        {QStringLiteral("icon"), QStringLiteral("lightbulb")},
        {QStringLiteral("style"), QStringLiteral("growth")}};
    // Zero may mean that the line had no time, so the tip then carries no timestamp.
    if (opening.seconds > 0)
        tip.insert(u"timestamp", opening.seconds);
    const QJsonObject affirmation{
        {QStringLiteral("type"), QStringLiteral("affirmation")},
        {QStringLiteral("priority"), 2},
        {QStringLiteral("title"), QStringLiteral("Keep grounding points in specifics")},
        {QStringLiteral("body"),
         QStringLiteral("Concrete examples made your points easy to follow.")},
        {QStringLiteral("icon"), QStringLiteral("star.fill")},
        {QStringLiteral("style"), QStringLiteral("positive")}};
    result.insert(u"dynamic_blocks", blocks);
    result.insert(u"recommendations", QJsonArray{tip, affirmation});
    // Models often fence their JSON; the reader has to cope, so this reply is fenced.
    return QStringLiteral("```json\n") +
           QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented)) +
           QStringLiteral("```");
}

QString answer(const QString& prompt) {
    const QList<Line> lines = linesOf(transcriptOf(prompt));
    if (lines.isEmpty())
        return QStringLiteral("The loopback provider has no transcript to answer from.");
    return QStringLiteral("From the transcript: \"%1\"").arg(firstWords(lines.first().whole, 20));
}

}  // namespace

// Looks at the system text alone; wording in the prompt cannot change the kind.
CallKind recognise(const QString& system) {
    for (const Recognition& recognition : recognitions) {
        if (system.contains(recognition.phrase))
            return recognition.kind;
    }
    return CallKind::Answer;
}

// There is no default case, so a compiler with switch warnings on points out a new kind that has
// no name. The last return serves a value outside the enum.
QString callKindName(CallKind kind) {
    switch (kind) {
        case CallKind::Participants:
            return QStringLiteral("participants");
        case CallKind::Distillation:
            return QStringLiteral("distillation");
        case CallKind::Merge:
            return QStringLiteral("merge");
        case CallKind::Tightening:
            return QStringLiteral("tightening");
        case CallKind::Verification:
            return QStringLiteral("verification");
        case CallKind::Notes:
            return QStringLiteral("notes");
        case CallKind::Title:
            return QStringLiteral("title");
        case CallKind::Classification:
            return QStringLiteral("classification");
        case CallKind::Analysis:
            return QStringLiteral("analysis");
        case CallKind::Answer:
            return QStringLiteral("answer");
    }
    return QStringLiteral("answer");
}

QString reply(const QString& system, const QString& prompt) {
    switch (recognise(system)) {
        case CallKind::Participants:
            return participants(prompt);
        case CallKind::Distillation:
            return distillation(prompt);
        case CallKind::Merge:
            return merge(prompt);
        case CallKind::Tightening:
            // Sends the notes back unchanged, which keeps their headings and bullets. This relies
            // on the prompt being the notes and nothing else.
            return prompt;
        case CallKind::Verification: {
            // The last marker is used, so the same words inside the transcript do not start the
            // reply early. Without a marker the whole prompt goes back.
            const qsizetype at = prompt.lastIndexOf(notesToCheck);
            return at < 0 ? prompt : prompt.mid(at + notesToCheck.size());
        }
        case CallKind::Notes:
            return notes(prompt);
        case CallKind::Title:
            return title(prompt);
        case CallKind::Classification:
            return classification(prompt);
        case CallKind::Analysis:
            return analysis(system, prompt);
        case CallKind::Answer:
            return answer(prompt);
    }
    return answer(prompt);
}

}  // namespace tessarine::localprovider
