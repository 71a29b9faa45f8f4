/*
 * Answers two functions of a running meeting with fixed word rules instead of a model, so the same
 * body gives the same reply. The constructor registers both handlers, which pass the JSON body to
 * the static brief() or ask() and keep the body when the reply is a 200. brief() checks the whole
 * body first, then derives a meeting type from cue words, and the points, lists, summary and
 * headline from the transcript's lines. ask() compares word sets of the question and of each line.
 * Both read a transcript with one utterance per line, marked "Me: " or "Them: ".
 */
#include "LiveFunctions.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace tessarine::localbackend {
namespace {

// Fixed at 400, since the refusals here are all about the shape of the request body.
Response failure(const QString& message) {
    return Response::json(400, QJsonObject{{QStringLiteral("error"), message}});
}

// Lower-cases, splits at everything but letters, digits and apostrophes, and keeps words of three
// characters or more, so "We'll do a Demo" gives {"we'll", "demo"}. Being a set, it counts a
// repeated word once.
QSet<QString> wordsOf(const QString& text) {
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}']+"));
    QSet<QString> out;
    for (const QString& w : text.toLower().split(split, Qt::SkipEmptyParts))
        if (w.size() > 2)
            out.insert(w);
    return out;
}

// An empty array passes; a missing value is not an array and fails.
bool isStringList(const QJsonValue& v) {
    if (!v.isArray())
        return false;
    for (const QJsonValue& item : v.toArray())
        if (!item.isString())
            return false;
    return true;
}

// Returns the first problem found, or an empty string when the earlier brief has the shape that
// brief() itself sends back.
QString previousProblem(const QJsonValue& value) {
    if (!value.isObject())
        return QStringLiteral("previous must be an object");
    const QJsonObject p = value.toObject();
    if (!p.value(u"headline").isString())
        return QStringLiteral("previous.headline must be a string");
    if (!p.value(u"now").isArray())
        return QStringLiteral("previous.now must be an array");
    // An item that is not an object turns into an empty one here, so it fails the key check below
    // without a test of its own.
    for (const QJsonValue& item : p.value(u"now").toArray()) {
        const QJsonObject o = item.toObject();
        for (const char* key : {"kind", "text", "why"})
            if (!o.value(QLatin1String(key)).isString())
                return QStringLiteral("previous.now items need kind, text and why");
    }
    if (!isStringList(p.value(u"summary")))
        return QStringLiteral("previous.summary must be strings");
    // A missing "tracked" becomes an empty object in the same way and is refused at its first
    // list.
    const QJsonObject t = p.value(u"tracked").toObject();
    for (const char* key : {"todos", "questions", "decisions", "deadlines"})
        if (!isStringList(t.value(QLatin1String(key))))
            return QStringLiteral("previous.tracked needs its four lists");
    return {};
}

// One meeting type with the role to report for it and the words that hint at it. The words are
// looked up in the output of wordsOf(), so they are written in lower case.
struct Cue {
    const char* type;
    const char* role;
    QStringList words;
};

// Sentences of the finished transcript, with their side.
struct Said {
    bool mine;
    QString text;
};

// Cuts the speaker mark off each line: 4 characters for "Me: ", 6 for "Them: ". The match is
// case-sensitive and includes the space. A line without a mark counts as the other side's and
// keeps its full text; empty lines are dropped.
QList<Said> linesOf(const QString& transcript) {
    QList<Said> out;
    for (const QString& line : transcript.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"Me: "))
            out.append({true, line.mid(4)});
        else if (line.startsWith(u"Them: "))
            out.append({false, line.mid(6)});
        else
            out.append({false, line});
    }
    return out;
}

}  // namespace

// The handlers capture this object, so it has to stay alive at the same place for as long as the
// backend can call them.
LiveFunctions::LiveFunctions(LocalBackend& backend) {
    backend.registerFunction(QStringLiteral("live-brief"), [this](const FunctionRequest& r) {
        const QJsonObject body = r.json.toObject();
        // Tested on the original value, because toObject() makes an empty object of anything else
        // and the caller would then hear about a missing key instead.
        Response response =
            r.json.isObject() ? brief(body) : failure(QStringLiteral("body must be a JSON object"));
        // Refused bodies are not recorded, so the list holds just the requests that passed
        // briefRequestProblem().
        if (response.status == 200)
            briefRequests.append(body);
        // Read at each request, so a change of delayMs applies from the next answer on; refusals
        // are delayed as well.
        response.delayMs = delayMs;
        return response;
    });
    backend.registerFunction(QStringLiteral("live-ask"), [this](const FunctionRequest& r) {
        // A body that is not an object becomes an empty one and fails ask()'s check for
        // "question".
        const QJsonObject body = r.json.toObject();
        Response response = ask(body);
        if (response.status == 200)
            askRequests.append(body);
        response.delayMs = delayMs;
        return response;
    });
}

// Checks run in a fixed order and stop at the first failure, so a body with several faults reports
// one. Required keys fail when missing, because an undefined value is neither string, boolean nor
// number.
QString LiveFunctions::briefRequestProblem(const QJsonObject& body) {
    for (const char* key : {"transcript", "title", "notes", "sessionId"})
        if (!body.value(QLatin1String(key)).isString())
            return QStringLiteral("%1 must be a string").arg(QLatin1String(key));
    for (const char* key : {"locked", "lockType"})
        if (!body.value(QLatin1String(key)).isBool())
            return QStringLiteral("%1 must be a boolean").arg(QLatin1String(key));
    // JSON has a single number type, so whole numbers are recognised by a round trip through
    // qint64: 90.0 comes back equal and passes, 2.5 comes back as 2 and fails.
    const auto isInteger = [](const QJsonValue& v) {
        return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
    };
    if (!isInteger(body.value(u"elapsedSeconds")))
        return QStringLiteral("elapsedSeconds must be an integer");
    // Optional means absent: an explicit null is not undefined and is refused. The same holds for
    // the meeting strings and for "previous" below.
    for (const char* key : {"attendeeCount", "scheduledMinutes"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !isInteger(v))
            return QStringLiteral("%1 must be an integer when present").arg(QLatin1String(key));
    }
    for (const char* key : {"meetingType", "meetingRole"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isString())
            return QStringLiteral("%1 must be a string when present").arg(QLatin1String(key));
    }
    if (const QJsonValue p = body.value(u"previous"); !p.isUndefined())
        if (QString problem = previousProblem(p); !problem.isEmpty())
            return problem;
    // Lower-case digits fail on purpose of the pattern, which also demands the 8-4-4-4-12 grouping
    // without braces.
    static const QRegularExpression upperUuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    if (!upperUuid.match(body.value(u"sessionId").toString()).hasMatch())
        return QStringLiteral("sessionId must be an upper-case UUID");
    return {};
}

Response LiveFunctions::brief(const QJsonObject& body) {
    // Everything after this relies on the types checked here and reads the keys without testing
    // them again.
    if (QString problem = briefRequestProblem(body); !problem.isEmpty())
        return failure(problem);
    const QString transcript = body.value(u"transcript").toString();
    const QSet<QString> words = wordsOf(transcript);
    static const QList<Cue> cues = {
        {"interview", "interviewee", {"interview", "resume", "candidate", "experience", "hiring"}},
        {"one_on_one", "report", {"1:1", "feedback", "career", "growth", "manager"}},
        {"standup", "participant", {"standup", "yesterday", "today", "blocked", "blockers"}},
        {"sales_call", "seller", {"pricing", "contract", "demo", "budget", "discount"}},
        {"brainstorm", "participant", {"ideas", "brainstorm", "what", "could"}},
        {"weekly_team_meeting", "participant", {"roadmap", "team", "sprint", "priorities"}},
    };
    QString type;
    QString role;
    int best = 0;
    for (const Cue& cue : cues) {
        int hits = 0;
        for (const QString& w : cue.words)
            hits += words.contains(w) ? 1 : 0;
        // Strictly greater, so a tie goes to the type listed first, and no hits at all leave type
        // and role empty. A transcript with "demo" and "budget" scores 2 for "sales_call".
        if (hits > best) {
            best = hits;
            type = QString::fromUtf8(cue.type);
            role = QString::fromUtf8(cue.role);
        }
    }
    // A choice the app holds settles the answer's type.
    if (body.value(u"lockType").toBool() && body.value(u"meetingType").isString()) {
        // The role is replaced together with the type, so a guessed role is not paired with a
        // chosen type; without a "meetingRole" it ends up null.
        type = body.value(u"meetingType").toString();
        role = body.value(u"meetingRole").toString();
    }
    // Taken from the best cue count even when the type was locked: 3 or more hits give 0.9, 2 give
    // 0.8, fewer give 0.55. An empty type or role gets 0.0 instead.
    const double confidence = best >= 3 ? 0.9 : best == 2 ? 0.8 : 0.55;
    QJsonObject classification{{u"typeProbability"_qs, type.isEmpty() ? 0.0 : confidence},
                               {u"roleProbability"_qs, role.isEmpty() ? 0.0 : confidence}};
    classification.insert(u"meetingType",
                          type.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(type));
    classification.insert(u"meetingRole",
                          role.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(role));

    QJsonArray now, summary, todos, questions, decisions, deadlines;
    const QList<Said> lines = linesOf(transcript);
    for (const Said& said : lines) {
        const QString lower = said.text.toLower();
        const QString who = said.mine ? QStringLiteral("You") : QStringLiteral("They");
        if (said.text.contains(u'?')) {
            questions.append(said.text);
            // The user's own questions are tracked but make no point, since the point's text
            // speaks of the other side asking.
            if (!said.mine)
                now.append(QJsonObject{{u"kind"_qs, u"probe"_qs},
                                       {u"text"_qs, said.text},
                                       {u"why"_qs, u"They asked; it is still open."_qs}});
        }
        if (lower.contains(u"will ") || lower.contains(u"i'll") || lower.contains(u"todo") ||
            lower.contains(u"follow up")) {
            todos.append(said.text);
            now.append(QJsonObject{{u"kind"_qs, u"todo"_qs},
                                   {u"text"_qs, said.text},
                                   {u"why"_qs, who + u" took this on."_qs}});
        }
        if (lower.contains(u"decided") || lower.contains(u"agree") ||
            lower.contains(u"let's go with")) {
            decisions.append(said.text);
            now.append(QJsonObject{{u"kind"_qs, u"decision"_qs},
                                   {u"text"_qs, said.text},
                                   {u"why"_qs, u"A decision was taken."_qs}});
        }
        if (lower.contains(u"friday") || lower.contains(u"monday") || lower.contains(u"deadline") ||
            lower.contains(u"next week")) {
            deadlines.append(said.text);
            now.append(QJsonObject{{u"kind"_qs, u"deadline"_qs},
                                   {u"text"_qs, said.text},
                                   {u"why"_qs, u"A date to keep."_qs}});
        }
        if (lower.contains(u"number") || lower.contains(u"percent") || lower.contains(u"%"))
            now.append(QJsonObject{{u"kind"_qs, u"check"_qs},
                                   {u"text"_qs, said.text},
                                   {u"why"_qs, u"Worth checking."_qs}});
    }
    // Needs at least four lines, so a meeting that has barely begun is not told that questions are
    // missing.
    if (lines.size() >= 4 && questions.isEmpty())
        now.append(QJsonObject{{u"kind"_qs, u"gap"_qs},
                               {u"text"_qs, u"No questions asked yet"_qs},
                               {u"why"_qs, u"A question keeps them talking."_qs}});
    // Drops from the front, which leaves the four newest points. The gap point is appended last
    // and so survives the cut.
    while (now.size() > 4)
        now.removeFirst();
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 3); i < lines.size(); ++i)
        summary.append((lines[i].mine ? u"You: "_qs : u"They: "_qs) + lines[i].text.left(120));
    // last() must not be called on an empty list, hence the test; an empty transcript gives an
    // empty headline.
    const QString headline = lines.isEmpty() ? QString() : lines.last().text.left(80);
    QJsonObject brief{{u"headline"_qs, headline},
                      {u"now"_qs, now},
                      {u"summary"_qs, summary},
                      {u"tracked"_qs, QJsonObject{{u"todos"_qs, todos},
                                                  {u"questions"_qs, questions},
                                                  {u"decisions"_qs, decisions},
                                                  {u"deadlines"_qs, deadlines}}}};
    QJsonArray warnings;
    // Looks at the type after the lock was applied, so a chosen type silences the warning even
    // without cue words.
    if (type.isEmpty())
        warnings.append(u"Not enough to tell the meeting type yet."_qs);
    // A rough count of four characters to a token, by integer division: 400 characters report 100,
    // 3 report 0. The other usage figures are constants.
    const qint64 tokensIn = transcript.size() / 4;
    const QJsonObject call{{u"name"_qs, u"brief"_qs},  {u"model"_qs, u"local-stand-in"_qs},
                           {u"tokensIn"_qs, tokensIn}, {u"tokensOut"_qs, 120},
                           {u"latencyMs"_qs, 5},       {u"cost"_qs, 0.0}};
    return Response::json(
        200,
        QJsonObject{{u"classification"_qs, classification},
                    {u"brief"_qs, brief},
                    {u"usage"_qs, QJsonObject{{u"calls"_qs, QJsonArray{call}}, {u"cost"_qs, 0.0}}},
                    {u"warnings"_qs, warnings}});
}

Response LiveFunctions::ask(const QJsonObject& body) {
    if (!body.value(u"question").isString())
        return failure(QStringLiteral("question is required"));
    if (!body.value(u"transcript").isString())
        return failure(QStringLiteral("transcript must be a string"));
    // A question made up of words under three characters gives an empty set, which intersects
    // nothing, so the answer is that the transcript does not say.
    const QSet<QString> asked = wordsOf(body.value(u"question").toString());
    QStringList quoted;
    for (const QString& line :
         body.value(u"transcript").toString().split(u'\n', Qt::SkipEmptyParts))
        if (wordsOf(line).intersects(asked))
            quoted.append(u"- "_qs + line);
    const QString answer = quoted.isEmpty()
                               ? QStringLiteral("The transcript so far does not say.")
                               : QStringLiteral("From the transcript:\n") + quoted.join(u'\n');
    return Response::json(200, QJsonObject{{u"answer"_qs, answer}});
}

}  // namespace tessarine::localbackend
