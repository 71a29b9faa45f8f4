/*
 * Stands in for the meeting analysis service: it answers two backend functions with sample
 * documents fitted to the caller's own meeting row. The constructor registers both handlers; each
 * looks the row up, writes its result into the "meetings" table and answers with a short status,
 * so a client reads the outcome from the row. A chapter analysis has two steps: the request marks
 * the row "analyzing", then finishChapterAnalysis stores the document and marks it "ready", at
 * once or when somebody calls it later. A practice request belongs after that, since it must name
 * the ran_at of the stored document. The flag localRun swaps some fixed answers for ones built
 * from the row's transcript.
 */
#include "AnalysisFunctions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include "RestStore.h"

namespace tessarine::localbackend {

namespace {

// Splits at runs of blanks and drops empty parts, so empty or blank text counts 0 and "  so,  um "
// counts 2. Punctuation stays with its word, and a dash standing alone counts as one.
qsizetype wordCount(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts).size();
}

// The words of a meeting row: its plain transcript, else its timed segments.
qsizetype transcriptWords(const QJsonObject& row) {
    // A plain transcript of nothing but blanks counts 0 and falls through to the segments. The two
    // counts are never added, as both may hold the same speech.
    if (const qsizetype plain = wordCount(row.value(u"transcript").toString()); plain > 0)
        return plain;
    // The column is read in two shapes, a bare array of segments or an object that holds the array
    // under "segments". Anything else, also a missing column, becomes an empty array below and
    // gives 0 words.
    QJsonValue segments = row.value(u"timestamped_transcript");
    if (segments.isObject())
        segments = segments.toObject().value(u"segments");
    qsizetype words = 0;
    for (const QJsonValue& s : segments.toArray())
        words += wordCount(s.toObject().value(u"text").toString());
    return words;
}

// Every time of the local-run document, written as a fraction of the meeting's length.
bool isTimeKey(QStringView key) {
    // Positions (start, at) and lengths (seconds, elapsed) can share one list because both scale
    // by the same factor. Other numbers, such as share, order and n, must stay as written, so a
    // new time field in the sample document needs its key here or it would remain a fraction.
    for (const char16_t* k :
         {u"start", u"end", u"at", u"case_start", u"case_end", u"seconds", u"elapsed"}) {
        if (key == k)
            return true;
    }
    return false;
}

// Walks the JSON tree and returns a scaled copy; the key decides what is a time, so a bare number
// in an array passes through unchanged. Times are rounded to a tenth: with a duration of 47, an
// "at" of 0.12 gives 5.64 and is stored as 5.6.
QJsonValue scaledTimes(const QJsonValue& value, double duration) {
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(scaledTimes(v, duration));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out = value.toObject();
    for (auto it = out.begin(); it != out.end(); ++it) {
        // Whole numbers count as doubles in Qt's JSON, so the 0 and 1 at the ends of the meeting
        // are scaled too. A time key that holds something else than a number is walked like any
        // other value.
        if (isTimeKey(it.key()) && it.value().isDouble()) {
            it.value() = std::round(it.value().toDouble() * duration * 10) / 10;
        } else {
            // Only values are replaced during the loop and no key is added or removed, so the
            // iterator stays good.
            it.value() = scaledTimes(it.value(), duration);
        }
    }
    return out;
}

}  // namespace

// The sample is parsed once, on the first call, and each call scales its own copy, so a caller may
// change the result freely. The chapters cover 0 to 1 without a gap, each starting where the one
// before ends; keep that when editing them, and keep each "at" within its chapter.
QJsonObject AnalysisFunctions::defaultChapterDocument(double duration) {
    // Every framework diagram the chapter cards draw, a ledger from the notes, reflect points and a
    // quiet chapter. Times are fractions of the meeting here and are fitted to its length below,
    // so a short local recording still plays from every one of them. Schema 1: the one the
    // chaptered page draws.
    static const QJsonObject fractions = QJsonDocument::fromJson(R"({
        "schema_version": 1, "pipeline_version": "local-1", "title": "Local analysis",
        "turns": [
            {"id": "t1", "speaker": "Them", "start": 0, "end": 0.05, "text": "How was the trip?", "label": "S1"},
            {"id": "t2", "speaker": "Me", "start": 0.05, "end": 0.1, "text": "Good, thanks. Busy week."},
            {"id": "t3", "speaker": "Them", "start": 0.1, "end": 0.12, "text": "Tell me about a launch you led.", "label": "S1"},
            {"id": "t4", "speaker": "Me", "start": 0.12, "end": 0.28, "text": "We shipped the new checkout in six weeks."},
            {"id": "t5", "speaker": "Them", "start": 0.28, "end": 0.3, "text": "A coffee chain's profits are falling. Why?", "label": "S1"},
            {"id": "t6", "speaker": "Me", "start": 0.3, "end": 0.64, "text": "I'd look at revenue and costs, and test the pricing idea first."},
            {"id": "t7", "speaker": "Them", "start": 0.64, "end": 0.66, "text": "Why this role?", "label": "S1"},
            {"id": "t8", "speaker": "Me", "start": 0.66, "end": 0.82, "text": "I built teams before, I run one now, and I want to grow one."},
            {"id": "t9", "speaker": "Me", "start": 0.82, "end": 1, "text": "What does the team look like, and when would I start?"}
        ],
        "speaker_names": {"S1": "Interviewer"},
        "chapters": [
            {"n": 0, "kind": "small_talk", "title": "Catching up", "start": 0, "end": 0.1, "verdict": "quiet",
             "gist": "A few words about the trip before the interview started.",
             "notes": [{"text": "Ask how the offsite went"}],
             "points": [{"kind": "reflect", "reflect": "contribute", "at": 0.06,
                         "headline": "They opened up about their week; you could have too"}]},
            {"n": 1, "kind": "behavioral", "title": "A launch you led", "start": 0.1, "end": 0.28,
             "verdict": "could_improve",
             "framework": {"scheme": "star", "name": "STAR", "question": "Tell me about a launch you led.",
                           "note": "The result came last and without a number.",
                           "parts": [
                               {"key": "S", "name": "Situation", "status": "clear", "share": 0.3, "seconds": 0.05,
                                "at": 0.12, "snippet": "Checkout was losing one order in five."},
                               {"key": "T", "name": "Task", "status": "partial", "share": 0.15, "seconds": 0.02,
                                "at": 0.17, "snippet": "My job was the rebuild."},
                               {"key": "A", "name": "Action", "status": "clear", "share": 0.45, "seconds": 0.08,
                                "at": 0.19, "snippet": "We cut the form to one page."},
                               {"key": "R", "name": "Result", "status": "missing"}]},
             "points": [
                 {"kind": "framework", "verdict": "could_improve", "label": "STAR", "at": 0.12,
                  "headline": "The story stopped before its result",
                  "body": "You set the scene well and walked through the work, then moved on without saying what changed.",
                  "try": "End with the number: orders recovered, in a sentence."},
                 {"kind": "reflect", "reflect": "poke", "at": 0.25, "headline": "Why did they ask about the team?",
                  "body": "They came back to who did what twice.", "try": "Name who owned which part next time."}]},
            {"n": 2, "kind": "case", "title": "The coffee-chain case", "start": 0.28, "end": 0.5,
             "verdict": "could_improve",
             "framework": {"scheme": "case", "case_type": "profitability", "industry": "restaurants_food",
                           "format": "candidate_led", "case_start": 0.3, "case_end": 0.5,
                           "note": "You reached the numbers before the structure was agreed.",
                           "parts": [
                               {"key": "clarify", "name": "Clarify", "status": "clear", "elapsed": 0.02, "at": 0.3,
                                "order": 1, "snippet": "Asked which stores and since when."},
                               {"key": "structure", "name": "Structure", "status": "partial", "elapsed": 0.03,
                                "at": 0.35, "order": 3, "snippet": "Revenue and costs, no more."},
                               {"key": "analyze", "name": "Analyze", "status": "clear", "elapsed": 0.07, "at": 0.38,
                                "order": 4, "snippet": "Found the drop in morning visits."},
                               {"key": "math", "name": "Math", "status": "clear", "elapsed": 0.03, "at": 0.32,
                                "order": 2, "snippet": "Worked out the price per cup."},
                               {"key": "recommend", "name": "Recommend", "status": "not_asked", "elapsed": 0.01}]},
             "issue_tree": {"root": "Why are profits falling?", "note": "The cost side was never opened.",
                            "nodes": [
                                {"label": "Revenue", "status": "clear", "at": 0.36, "note": "Visits and spend per visit",
                                 "children": [{"label": "Morning visits", "status": "clear"},
                                              {"label": "Spend per visit", "status": "partial"}]},
                                {"label": "Costs", "status": "not_asked", "note": "Not opened",
                                 "children": [{"label": "Rent", "status": "not_asked"},
                                              {"label": "Beans", "status": "not_asked"}]},
                                {"label": "Competition", "status": "missing"}],
                            "answer": {"text": "Rent went up in the city stores", "branch": "Costs", "opened": false,
                                       "at": 0.47}},
             "points": [
                 {"kind": "framework", "verdict": "could_improve", "label": "Structure · Jumped to the math",
                  "at": 0.3, "headline": "You did the math before the structure",
                  "body": "The price per cup came before you agreed on how to break the problem down.",
                  "try": "Say the structure out loud and check it before any numbers."},
                 {"kind": "issue_tree", "verdict": "could_improve", "label": "Costs · The branch you skipped",
                  "at": 0.36, "headline": "The answer sat under costs",
                  "body": "Rent explained the drop, and you never opened that branch."}]},
            {"n": 3, "kind": "case", "title": "Testing the idea", "start": 0.5, "end": 0.64, "verdict": "went_well",
             "hypothesis": {"note": "A clear hypothesis, tested before you concluded.",
                            "steps": [
                                {"key": "state", "name": "Hypothesis", "status": "clear", "at": 0.5,
                                 "note": "Pricing drives the drop"},
                                {"key": "test", "name": "Test", "status": "clear", "at": 0.54, "note": "Compared cities"},
                                {"key": "revise", "name": "Revise", "status": "partial", "at": 0.58,
                                 "note": "Slow to let it go"},
                                {"key": "conclude", "name": "Conclude", "status": "missing",
                                 "note": "No final call"}],
                            "boxes": [
                                {"tone": "good", "title": "Worked", "text": "You said what would prove you wrong."},
                                {"tone": "warn", "title": "Next time", "text": "Drop a hypothesis as soon as the data says so."}]},
             "points": [
                 {"kind": "hypothesis", "verdict": "went_well", "label": "Hypothesis · Tested before concluding",
                  "at": 0.5, "headline": "You tested the idea before you believed it",
                  "try": "Keep naming the evidence that would change your mind."}]},
            {"n": 4, "kind": "motivation", "title": "Why this role", "start": 0.64, "end": 0.82,
             "verdict": "went_well",
             "framework": {"scheme": "ppf", "note": "Past and present were vivid; the future stayed general.",
                           "parts": [
                               {"key": "past", "name": "Past", "status": "clear", "share": 0.4, "seconds": 0.06,
                                "at": 0.66, "order": 1, "snippet": "I built two teams from scratch."},
                               {"key": "present", "name": "Present", "status": "partial", "share": 0.25,
                                "seconds": 0.04, "at": 0.72, "order": 2, "snippet": "I run payments now."},
                               {"key": "future", "name": "Future", "status": "partial", "share": 0.15, "seconds": 0.03,
                                "at": 0.77, "order": 3, "snippet": "I want to grow a team."}]},
             "points": [
                 {"kind": "framework", "verdict": "went_well", "label": "Past, present, future", "at": 0.66,
                  "headline": "A clear line from where you were to where you want to go",
                  "body": "You told it in order, past first.", "try": "Give the future one concrete goal."}]},
            {"n": 5, "kind": "questions", "title": "Your questions", "start": 0.82, "end": 1,
             "verdict": "could_improve",
             "notes": [{"text": "Team size and who I'd work with"}, {"text": "Start date"}, {"text": "How success is measured"},
                       {"text": "Remote days"}],
             "ledger": {"from_notes": true,
                        "raised": [{"label": "Team size and who I'd work with", "status": "clear", "at": 0.84},
                                   {"label": "Start date", "status": "partial", "at": 0.9},
                                   {"label": "Remote days", "status": "dropped", "at": 0.95}],
                        "missed": [{"label": "How success is measured"}]},
             "points": [
                 {"kind": "ledger", "verdict": "could_improve", "label": "From your notes", "at": 0.84,
                  "headline": "One question from your notes never came up",
                  "body": "You asked about the team and the start date, but not how success is measured."},
                 {"kind": "judgment", "verdict": "could_improve", "at": 0.9, "headline": "Pin the start date down",
                  "body": "They said soon, and you moved on.", "try": "Ask: which month are you planning for?"}]}
        ]
    })")
                                             .object();
    // A length that is zero, negative, infinite or not a number becomes 600 seconds. Without this
    // a row with no duration would put every time at 0.
    const double d = std::isfinite(duration) && duration > 0 ? duration : 600;
    QJsonObject document = scaledTimes(fractions, d).toObject();
    // Stores the length that was really used, not the argument, so it agrees with the scaled
    // times: for an argument of 0 the last chapter ends at 600 and the duration says 600.
    document.insert(QStringLiteral("duration"), d);
    return document;
}

namespace {}  // namespace

// The two documents set here are the fixed answers: insightsDocument is what insights stores when
// localRun is off, and practiceScenarios is what practice adds to a chapter document and sends
// back.
AnalysisFunctions::AnalysisFunctions(LocalBackend& backend)
    : insightsDocument{{QStringLiteral("meetingType"), QStringLiteral("one_on_one")},
                       {QStringLiteral("recommendations"),
                        QJsonArray{QJsonObject{
                            {QStringLiteral("title"), QStringLiteral("Open with an agenda")},
                            {QStringLiteral("body"),
                             QStringLiteral("Say what you want to cover.")}}}}},
      practiceScenarios{QJsonObject{
          {QStringLiteral("title"), QStringLiteral("Open with the ask")},
          {QStringLiteral("character_role"), QStringLiteral("Engineering manager")},
          {QStringLiteral("opening_line"), QStringLiteral("What do you need from me?")},
          {QStringLiteral("criteria"), QJsonArray{QStringLiteral("States the decision")}},
          {QStringLiteral("chapter"), 2}}},
      backend_(backend) {
    // Both handlers keep a bare `this`, so the object must stay at its address for as long as the
    // backend may call them.
    backend_.registerFunction(QStringLiteral("meeting-analyze-insights"),
                              [this](const FunctionRequest& r) { return insights(r); });
    backend_.registerFunction(QStringLiteral("meeting-analyze-chapters"),
                              [this](const FunctionRequest& r) { return chapters(r); });
}

// Finds the row that the request names under `key` and that belongs to the signed-in user. Exactly
// one of two things happens: the row comes back and `answer` is left alone, or nothing comes back
// and `answer` holds the failure to send. The row is a snapshot, so a later update of the table
// does not show in it.
std::optional<QJsonObject> callersMeeting(LocalBackend& backend, const FunctionRequest& request,
                                          const QString& key, Response* answer) {
    // Must come first, because the loop below reads the user's id through request.user.
    if (!request.user) {
        *answer = failure(401, QStringLiteral("Not signed in"));
        return std::nullopt;
    }
    // A body that is not an object, a missing key and a value that is not a string all end as an
    // empty id here, and so as the 404 below.
    const QString id = request.json.toObject().value(key).toString();
    for (const QJsonValue& row : backend.tables().rows(QStringLiteral("meetings"))) {
        const QJsonObject o = row.toObject();
        // Ids are compared without regard to case, since finishChapterAnalysis writes the
        // meeting's id in upper case into the document while the row may hold it otherwise. The
        // test for an empty id keeps a request without one from matching a row without one.
        // Another user's meeting fails the owner test and gets the same 404 as an unknown id.
        if (o.value(u"id").toString().compare(id, Qt::CaseInsensitive) == 0 && !id.isEmpty() &&
            o.value(u"user_id").toString().compare(request.user->id, Qt::CaseInsensitive) == 0) {
            return o;
        }
    }
    *answer = failure(404, QStringLiteral("Meeting not found"));
    return std::nullopt;
}

// The key is a parameter because the request forms differ: practice names the meeting as
// "meeting_id", the two analyses as "meetingId".
std::optional<QJsonObject> AnalysisFunctions::meetingOf(const FunctionRequest& request,
                                                        const QString& key,
                                                        Response* answer) const {
    return callersMeeting(backend_, request, key, answer);
}

// Builds an insights document whose wording and verdicts are fixed but whose moments come from the
// row's segments, so the times and quotes point at lines of this recording. It changes nothing
// itself; insights stores the result.
QJsonObject AnalysisFunctions::localRunInsights(const QJsonObject& meetingRow) {
    QJsonValue list = meetingRow.value(u"timestamped_transcript");
    if (list.isObject())
        list = list.toObject().value(u"segments");
    QList<std::pair<double, QString>> said;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject s = v.toObject();
        // A missing startTime reads as 0 and is kept, while a negative one drops the line. The
        // quote is cut to 80 characters.
        const double start = s.value(u"startTime").toDouble();
        if (std::isfinite(start) && start >= 0)
            said.append({start, s.value(u"text").toString().left(80)});
    }
    // Four made-up lines take the place of an empty transcript. They are also what keeps the list
    // from being empty, which the remainder in `at` depends on: it would otherwise divide by zero.
    if (said.isEmpty()) {
        for (double t : {4.0, 12.0, 21.0, 33.0})
            said.append({t, QStringLiteral("So, um, I think we should start there.")});
    }
    const auto at = [&](qsizetype i) { return said[i % said.size()]; };
    const auto s = [](const char* text) { return QString::fromUtf8(text); };

    QJsonArray instances;
    for (qsizetype i = 0; i < std::min<qsizetype>(said.size(), 12); ++i) {
        instances.append(QJsonObject{{s("id"), QStringLiteral("f%1").arg(i + 1)},
                                     {s("word"), i % 3 == 1 ? s("like") : s("um")},
                                     {s("timestamp"), at(i).first + 0.5},
                                     {s("surroundingText"), at(i).second}});
    }
    // The duration is in seconds, and a meeting shorter than a minute counts as a whole one. Four
    // fillers in 30 seconds are reported as 4 a minute, not 8, and a missing duration does not
    // divide by zero.
    const double minutes = std::max(1.0, meetingRow.value(u"duration").toDouble() / 60);
    // `n` serves as the id, the priority and the index of the line to play, so r1 plays the second
    // line of a longer transcript (at counts from 0).
    const auto recommendation = [&](int n, const char* style, const char* type, const char* title,
                                    const char* body, bool playable, const char* label) {
        QJsonObject r{{s("id"), QStringLiteral("r%1").arg(n)},
                      {s("type"), s(type)},
                      {s("priority"), n},
                      {s("title"), s(title)},
                      {s("body"), s(body)},
                      {s("style"), s(style)},
                      {s("actionType"), playable ? s("play") : s("none")}};
        // A recommendation that is not playable has no timestamp at all, rather than one of 0,
        // which would read as the start of the meeting.
        if (playable)
            r.insert(s("timestamp"), at(n).first);
        // A null label leaves the key out, so a reader must cope without an actionLabel.
        if (label)
            r.insert(s("actionLabel"), s(label));
        return r;
    };
    // With a single line in the transcript this is the same moment as the agenda's, and the
    // closing items all point at it.
    const auto last = at(said.size() - 1);
    return {
        {s("meetingType"), s("one_on_one")},
        {s("fillerWords"),
         QJsonObject{{s("totalCount"), instances.size()},
                     {s("countPerMinute"), double(instances.size()) / minutes},
                     {s("instances"), instances},
                     {s("assessment"), s("moderate")},
                     {s("comparisonNote"),
                      s("A little above your usual rate; most come as you start an answer.")}}},
        {s("agendaSetting"),
         QJsonObject{{s("hadAgenda"), true},
                     {s("agendaMoment"), QJsonObject{{s("timestamp"), at(0).first},
                                                     {s("text"), at(0).second},
                                                     {s("clarity"), s("implicit")}}},
                     {s("assessment"), s("present")},
                     {s("suggestion"),
                      s("Name the goal and the two or three topics in your first minute.")}}},
        {s("meetingClose"),
         QJsonObject{
             {s("hadSummary"), true},
             {s("hadActionItems"), true},
             {s("hadNextSteps"), false},
             {s("closeMoment"),
              QJsonObject{{s("timestamp"), last.first}, {s("text"), last.second}}},
             {s("actionItems"), QJsonArray{QJsonObject{{s("id"), s("a1")},
                                                       {s("text"), s("Send the notes to everyone")},
                                                       {s("timestamp"), at(1).first}},
                                           QJsonObject{{s("id"), s("a2")},
                                                       {s("text"), s("Book the follow-up")},
                                                       {s("timestamp"), last.first}}}},
             {s("assessment"), s("adequate")},
             {s("suggestion"), s("Close by reading back who does what by when.")}}},
        {s("recommendations"),
         QJsonArray{
             recommendation(1, "growth", "tip", "Open with the goal",
                            "Say what you want from the call before the details.", true, nullptr),
             recommendation(2, "positive", "affirmation", "Good follow-up questions",
                            "You asked what else mattered and waited for the answer.", true,
                            "Hear it again"),
             recommendation(3, "warning", "pattern", "Fewer fillers at the start",
                            "Pause for a breath instead of an um when you begin an answer.", true,
                            nullptr),
             recommendation(4, "neutral", "insight", "A balanced share of talk",
                            "You spoke about half of the time.", false, nullptr)}},
    };
}

// Does the whole job within the request: the row is already "ready" when the answer says
// "started", so a client that reads it next finds the insights.
Response AnalysisFunctions::insights(const FunctionRequest& request) {
    Response answer;
    const auto row = meetingOf(request, QStringLiteral("meetingId"), &answer);
    if (!row)
        return answer;
    // The request's transcript only has to be there; its text is not used further, since
    // localRunInsights reads the row's own segments. Failing here leaves the row untouched.
    if (request.json.toObject().value(u"transcript").toString().isEmpty()) {
        return failure(400, QStringLiteral("transcript is required"));
    }
    // The insights and their status go into one update, so the row is not marked ready by a
    // separate, earlier write.
    backend_.tables().updateRow(
        QStringLiteral("meetings"), row->value(u"id").toString(),
        {{QStringLiteral("insights"), localRun ? localRunInsights(*row) : insightsDocument},
         {QStringLiteral("insights_status"), QStringLiteral("ready")}});
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")}});
}

// One function serves two forms of request, told apart by "mode". The form must be known before
// the row is looked up, because it decides which key holds the meeting's id. Anything other than
// "practice" starts a chapter analysis.
Response AnalysisFunctions::chapters(const FunctionRequest& request) {
    Response answer;
    const bool practiceForm = request.json.toObject().value(u"mode").toString() == u"practice";
    const auto row = meetingOf(
        request, practiceForm ? QStringLiteral("meeting_id") : QStringLiteral("meetingId"),
        &answer);
    if (!row)
        return answer;
    // Branches off before the checks below, as practice has its own test for a running analysis
    // and neither needs nor changes the status.
    if (practiceForm)
        return practice(request, *row);

    const QString id = row->value(u"id").toString();
    // Only one run at a time. With finishAtOnce off the row stays "analyzing" until
    // finishChapterAnalysis is called, and each further request in between gets this 409.
    if (row->value(u"analysis_status").toString() == u"analyzing") {
        return failure(409, QStringLiteral("An analysis is already running"));
    }
    // A meeting that can't be analysed is not an error of the request: the answer is 200 with the
    // status "unanalyzable", and the reason replaces whatever document the row held. The row ends
    // as "failed" and not "analyzing", so a later request is judged afresh.
    if (const auto why = unanalyzable(*row)) {
        backend_.tables().updateRow(
            QStringLiteral("meetings"), id,
            {{QStringLiteral("meeting_analysis"),
              QJsonObject{{QStringLiteral("unanalyzable"), *why}}},
             {QStringLiteral("analysis_status"), QStringLiteral("failed")}});
        return Response::json(
            200, QJsonObject{{QStringLiteral("status"), QStringLiteral("unanalyzable")},
                             {QStringLiteral("meetingId"), id}});
    }
    // Has to precede the finish below, which sets "ready"; the other way round, a finished row
    // would be left as "analyzing" and refuse every new run.
    backend_.tables().updateRow(QStringLiteral("meetings"), id,
                                {{QStringLiteral("analysis_status"), QStringLiteral("analyzing")}});
    // When this is off, the row shows a run in progress for as long as the caller of
    // finishChapterAnalysis likes.
    if (finishAtOnce)
        finishChapterAnalysis(id);
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")},
                                           {QStringLiteral("meetingId"), id}});
}

// Returns the reason to refuse the meeting, or nothing when it can be analysed. The word count
// comes first, so a short one-sided recording is reported as too short.
std::optional<QJsonObject> AnalysisFunctions::unanalyzable(const QJsonObject& row) const {
    const qsizetype words = transcriptWords(row);
    // A transcript of exactly minimumWords words is long enough.
    if (words < minimumWords) {
        return QJsonObject{{QStringLiteral("reason"), QStringLiteral("too_short")},
                           {QStringLiteral("words"), qint64(words)}};
    }
    // The test for a one-sided recording below applies to local runs alone; otherwise enough words
    // are all it takes.
    if (!localRun)
        return std::nullopt;
    // Only the other side was heard: a clip played on this computer, not a conversation.
    QJsonValue segments = row.value(u"timestamped_transcript");
    if (segments.isObject())
        segments = segments.toObject().value(u"segments");
    const QJsonArray list = segments.toArray();
    const bool anyOfMine = std::any_of(list.begin(), list.end(), [](const QJsonValue& v) {
        return v.toObject().value(u"speaker").toString() == u"Me";
    });
    // With no segments there are no speakers to judge by, so a row that has only a plain
    // transcript passes. One segment of "Me" is enough as well.
    if (list.isEmpty() || anyOfMine)
        return std::nullopt;
    QJsonObject why{{QStringLiteral("reason"), QStringLiteral("not_a_meeting")},
                    {QStringLiteral("words"), qint64(words)}};
    // Left out when the length is unknown, rather than given as 0 minutes; 90 seconds give 1.5.
    if (const double d = row.value(u"duration").toDouble(); std::isfinite(d) && d > 0)
        why.insert(QStringLiteral("minutes"), d / 60);
    return why;
}

// Writes a Markdown summary around quotes from the turns. The opening line, the owners and the
// open questions are fixed text, whatever was said.
QString AnalysisFunctions::localRunSummary(const QJsonArray& turns) {
    QStringList mine, theirs;
    for (const QJsonValue& v : turns) {
        const QJsonObject t = v.toObject();
        // simplified() folds line breaks into single blanks, which keeps a turn on one line and so
        // in one bullet. Turns left empty by it are skipped, so they don't use up one of the four
        // places.
        const QString text = t.value(u"text").toString().simplified().left(120);
        // Any speaker other than "Me" counts as the other side, also a missing one.
        if (text.isEmpty())
            continue;
        (t.value(u"speaker").toString() == u"Me" ? mine : theirs) << text;
    }
    // Quotes the first four lines at most. A side that said nothing gets the given sentence as its
    // bullet, so its heading never stands over an empty list.
    const auto bullets = [](const QStringList& lines, const char* none) {
        if (lines.isEmpty())
            return QStringLiteral("- ") + QString::fromUtf8(none) + u'\n';
        QString out;
        for (const QString& line : lines.mid(0, 4))
            out += QStringLiteral("- ") + line + u'\n';
        return out;
    };
    return QStringLiteral(
               "# Meeting summary\n\n"
               "A working session on the launch plan, its owners and the next steps.\n\n"
               "## What you said\n\n") +
           bullets(mine, "Nothing from your side was heard.") +
           QStringLiteral("\n## What they said\n\n") +
           bullets(theirs, "Nothing from the other side was heard.") +
           QStringLiteral(
               "\n## Next steps\n\n"
               "### Owners\n\n"
               "- **You**: send the notes to everyone\n"
               "- **The team**: book the follow-up\n\n"
               "### Open questions\n\n"
               "1. Who owns the support rota?\n"
               "2. When does the migration start?\n");
}

// Adds the practice scenarios to the stored chapter document, provided the caller has seen that
// very document. Both refusals are a 409, told apart by their text.
Response AnalysisFunctions::practice(const FunctionRequest& request, const QJsonObject& row) {
    // During a run the row may still hold the document of the run before, and finishing would
    // replace it together with scenarios added now.
    if (row.value(u"analysis_status").toString() == u"analyzing")
        return failure(409, QStringLiteral("analyzing"));
    QJsonObject document = row.value(u"meeting_analysis").toObject();
    const QJsonValue ranAt = request.json.toObject().value(u"ran_at");
    // The ran_at acts as a version: a client that holds the document of an earlier run must load
    // the new one first. The test for a string matters because two missing values compare equal,
    // so a request without ran_at would otherwise match a document without one, such as that of an
    // unanalyzable meeting.
    if (!ranAt.isString() || document.value(u"ran_at") != ranAt)
        return failure(409, QStringLiteral("stale_document"));
    // Everything else in the document, its ran_at included, is written back as it was. The same
    // request can therefore be repeated, and replaces the scenarios instead of adding to them.
    document.insert(QStringLiteral("practice"), practiceScenarios);
    backend_.tables().updateRow(QStringLiteral("meetings"), row.value(u"id").toString(),
                                {{QStringLiteral("meeting_analysis"), document}});
    return Response::json(200, QJsonObject{{QStringLiteral("practice"), practiceScenarios}});
}

// The second step of a chapter analysis. Returns the ran_at it stored, or nothing when the row
// could not be updated. It does not look at the row's status, so it can also be called for a
// meeting nobody asked to analyse.
std::optional<QString> AnalysisFunctions::finishChapterAnalysis(const QString& meetingId) {
    // Fresh on every run, also for two runs within one millisecond.
    const QString ranAt = nowText(ranAtCounter_++);
    // A chapterDocument that has been set is used as it stands, without fitting its times; an
    // empty one means the sample, fitted to this meeting.
    QJsonObject document = chapterDocument;
    if (document.isEmpty()) {
        const auto rows = backend_.tables().rows(QStringLiteral("meetings"));
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const QJsonValue& r) {
            return r.toObject().value(u"id").toString().compare(meetingId, Qt::CaseInsensitive) ==
                   0;
        });
        // An unknown meeting passes 0, which defaultChapterDocument turns into 600 seconds. The
        // update at the end then finds out about the missing row.
        document = defaultChapterDocument(
            row != rows.end() ? row->toObject().value(u"duration").toDouble() : 0);
    }
    // The turns must be settled before the summary, which quotes them; in the other order it would
    // quote the sample conversation instead of this meeting's.
    if (turnsFromTranscript)
        takeTurnsFromTranscript(document, meetingId);
    // A summary that chapterDocument brings along is kept.
    if (localRun && !document.contains(u"summary"))
        document.insert(QStringLiteral("summary"),
                        localRunSummary(document.value(u"turns").toArray()));
    // Set last, so that these two replace any values a prepared chapterDocument carries from
    // elsewhere.
    document.insert(QStringLiteral("ran_at"), ranAt);
    document.insert(QStringLiteral("meeting_id"), meetingId.toUpper());
    // The document's ran_at and analysis_version are the same text, so a client can tell from the
    // row's version whether its document is current. Document and status go together in one
    // update.
    const auto updated =
        backend_.tables().updateRow(QStringLiteral("meetings"), meetingId,
                                    {{QStringLiteral("meeting_analysis"), document},
                                     {QStringLiteral("analysis_status"), QStringLiteral("ready")},
                                     {QStringLiteral("analysis_version"), ranAt}});
    if (!updated)
        return std::nullopt;
    return ranAt;
}

// Replaces the document's turns with the row's own segments and sets the duration to match;
// chapters and everything else stay. A missing row, or one without segments, leaves the document
// as it was.
void AnalysisFunctions::takeTurnsFromTranscript(QJsonObject& document,
                                                const QString& meetingId) const {
    for (const QJsonValue& value : backend_.tables().rows(QStringLiteral("meetings"))) {
        const QJsonObject row = value.toObject();
        if (row.value(u"id").toString().compare(meetingId, Qt::CaseInsensitive) != 0)
            continue;
        QJsonValue segments = row.value(u"timestamped_transcript");
        if (segments.isObject())
            segments = segments.toObject().value(u"segments");
        QJsonArray turns;
        double end = 0;
        for (const QJsonValue& s : segments.toArray()) {
            const QJsonObject segment = s.toObject();
            const bool mine = segment.value(u"speaker").toString() == u"Me";
            // Turns are numbered from t1 in the order of the segments, by the size of the array so
            // far. Missing times read as 0 and a missing text as empty.
            QJsonObject turn{
                {QStringLiteral("id"), QStringLiteral("t%1").arg(turns.size() + 1)},
                {QStringLiteral("speaker"), mine ? QStringLiteral("Me") : QStringLiteral("Them")},
                {QStringLiteral("start"), segment.value(u"startTime").toDouble()},
                {QStringLiteral("end"), segment.value(u"endTime").toDouble()},
                {QStringLiteral("text"), segment.value(u"text").toString()}};
            // Everyone but "Me" shares the label S1, the one the sample document's speaker_names
            // gives a name to, so several other speakers appear as one.
            if (!mine)
                turn.insert(QStringLiteral("label"), QStringLiteral("S1"));
            // Keeps the latest end and not the last one, since segments may overlap: ends of 12,
            // 30 and 25 give 30.
            end = std::max(end, segment.value(u"endTime").toDouble());
            turns.append(turn);
        }
        // Leaves before anything is written, so the document keeps the turns it came with instead
        // of an empty list.
        if (turns.isEmpty())
            return;
        document.insert(QStringLiteral("turns"), turns);
        const double duration = row.value(u"duration").toDouble();
        // The row's own length wins, as a recording can run on after the last words; the end of
        // the speech serves only when the row has none.
        document.insert(QStringLiteral("duration"), duration > 0 ? duration : end);
        return;
    }
}

// Puts prepared coaching insights into the table for one user. The user's id overwrites whatever
// the input carries, while the other columns are filled in only where they are missing.
void AnalysisFunctions::seedInsights(const QString& userId, const QJsonArray& insights) {
    for (const QJsonValue& value : insights) {
        QJsonObject row = value.toObject();
        row.insert(QStringLiteral("user_id"), userId);
        // A key that is present with a null value counts as given and is not filled in; the same
        // goes for the two dates.
        if (!row.contains(u"id"))
            row.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!row.contains(u"created_at"))
            row.insert(QStringLiteral("created_at"), nowText());
        // Comes after created_at has been settled, because it copies it: a row without dates gets
        // the same time in both, and one with only created_at counts as never changed since.
        if (!row.contains(u"updated_at"))
            row.insert(QStringLiteral("updated_at"), row.value(u"created_at"));
        backend_.tables().insertRow(QStringLiteral("coaching_insights"), row);
    }
}

}  // namespace tessarine::localbackend
