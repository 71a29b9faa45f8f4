/*
 * Plays the server side of interview practice: job analysis, session feedback and new scenarios as
 * functions of the backend, plus a separate small HTTP server that hands out room tokens. Each
 * function records its request first, then demands a signed-in user, then works on the rows that
 * user owns. A job moves from "analyzing" to "ready" or "failed" through finishJob(), called by a
 * timer or directly. The token server shares the backend's sign-in service, so the same user
 * tokens work on both ports.
 */
#include "PracticeFunctions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include "LocalAuth.h"
#include "RestStore.h"
#include "RoomAccessToken.h"

namespace tessarine::localbackend {

namespace {

// Two empty ids don't match, so a row without an id or an owner can't be taken for the one asked
// for. Case is ignored because a UUID may be written either way.
bool sameId(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Text that doesn't parse gives an empty object without any error, so a typing slip in the
// documents below shows up as missing fields.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonObject defaultSessionAnalysis() {
    return parse(R"({
        "overallScore": 74, "overallAssessment": "A clear, well-paced answer with one loose end.",
        "strengths": ["Opened with a concrete example"], "areasForImprovement": ["Close with the result"],
        "recommendations": [{"title": "Land the result", "body": "End each story with what changed.", "priority": 1}],
        "promptAlignment": {"score": 70, "summary": "Stayed on the prompt.", "missedPoints": [], "strongPoints": ["Specifics"]},
        "confidenceAnalysis": {"score": 68, "summary": "Steady, a little fast.",
                               "moments": [{"timestamp": 4.5, "text": "Steady opening", "type": "strong"}]}})");
}

// The ids refer to each other in both directions: s1 lists q1 and q1 tests s1, w1 lists q2 and q2
// tests w1. A change to one side needs the same change on the other.
QJsonObject jobAnalysisDocument() {
    return parse(R"({
        "strengths": [{"id": "s1", "label": "Relevant experience", "reasoning": "The description asks for what you have done.",
                       "question_ids": ["q1"]}],
        "watchouts": [{"id": "w1", "label": "Domain ramp", "reasoning": "The domain may be new to you.",
                       "question_ids": ["q2"], "suggested_framing": "Explain how you learn a domain fast."}],
        "questions": [{"id": "q1", "theme": "experience", "likely_interviewer": "hiring_manager", "likelihood": "high",
                       "text": "Walk me through the project you are proudest of.", "tests": {"strengths": ["s1"], "watchouts": []}},
                      {"id": "q2", "theme": "ramp", "likely_interviewer": "recruiter", "likelihood": "medium",
                       "text": "How would you spend your first month?", "tests": {"strengths": [], "watchouts": ["w1"]}}],
        "sources": [], "web_research_status": "unavailable"})");
}

// The two demo jobs the application shows while a user's jobs table is empty. They live only in
// the application, never in a table, yet their questions can be practised: a scenario for one
// of them is written as for a job of the table, named from this copy of their title and company.
struct DemoJob {
    const char* id;
    const char* title;
    const char* company;
};
constexpr DemoJob demoJobs[] = {
    {"10000000-0000-0000-0000-000000000001", "Senior PM, Platform", "Tollgate Payments"},
    {"10000000-0000-0000-0000-000000000002", "Engineering Manager", "Cinder AI"},
};

// Gives the same three keys that generate() reads from a job row, so both kinds of job go through
// the same code there.
std::optional<QJsonObject> demoJob(const QString& id) {
    for (const DemoJob& job : demoJobs)
        if (sameId(id, QString::fromLatin1(job.id)))
            return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(job.id)},
                               {QStringLiteral("title"), QString::fromLatin1(job.title)},
                               {QStringLiteral("company"), QString::fromLatin1(job.company)}};
    return std::nullopt;
}

// The application's two example meetings live only in the application too, under ids it makes
// anew each run, so the stand-in cannot know them by id: a meeting id that no row of the table
// holds, the caller's or anyone's, is taken for one of them and its scenario named as such. Any
// other user's meeting is still not found.
std::optional<QJsonObject> exampleMeeting(const QString& id) {
    // An id that isn't a UUID yields nothing, and generate() then answers 404.
    if (QUuid::fromString(id).isNull())
        return std::nullopt;
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), QStringLiteral("Example meeting")}};
}

}  // namespace

// The three handlers, and the timer that analyzeJob() starts, hold a pointer to this object. It
// must stay alive and in place while the backend can still call them.
PracticeFunctions::PracticeFunctions(LocalBackend& backend)
    : sessionAnalysis(defaultSessionAnalysis()), backend_(backend) {
    backend_.registerFunction(QStringLiteral("job-analyze"),
                              [this](const FunctionRequest& r) { return analyzeJob(r); });
    backend_.registerFunction(QStringLiteral("roleplay-session-analyze"),
                              [this](const FunctionRequest& r) { return analyzeSession(r); });
    backend_.registerFunction(QStringLiteral("roleplay-scenarios-generate"),
                              [this](const FunctionRequest& r) { return generate(r); });
}

// Both the id and the owner must match, so another user's row looks just like a missing one to the
// callers. The result is a copy; changes go through updateRow().
std::optional<QJsonObject> PracticeFunctions::ownedRow(const QString& table, const QString& id,
                                                       const LocalUser& user) const {
    for (const QJsonValue& row : backend_.tables().rows(table)) {
        const QJsonObject o = row.toObject();
        if (sameId(o.value(u"id").toString(), id) &&
            sameId(o.value(u"user_id").toString(), user.id))
            return o;
    }
    return std::nullopt;
}

// Ignores the owner on purpose: generate() uses it to tell a meeting of someone else, which is a
// 404, from an id that no row has.
bool PracticeFunctions::anyRowHolds(const QString& table, const QString& id) const {
    for (const QJsonValue& row : backend_.tables().rows(table))
        if (sameId(row.toObject().value(u"id").toString(), id))
            return true;
    return false;
}

// Answers "started" at once and leaves the job at "analyzing"; the result is seen later in the
// job's row, not in this answer.
Response PracticeFunctions::analyzeJob(const FunctionRequest& request) {
    analyzeRequests_.append(request.json.toObject());
    if (!request.user)
        return failure(401, QStringLiteral("Unauthorized"));
    const QString id = request.json.toObject().value(u"jobId").toString();
    // Checked before the update, so a request for someone else's job can't change its status.
    if (!ownedRow(QStringLiteral("jobs"), id, *request.user))
        return failure(404, QStringLiteral("Job not found"));
    backend_.tables().updateRow(QStringLiteral("jobs"), id,
                                {{QStringLiteral("status"), QStringLiteral("analyzing")}});
    // A negative wait starts no timer: the job stays at "analyzing" until finishJob() is called
    // directly, which lets a test choose the moment. With 0 it finishes on a later turn of the
    // event loop, after this function has returned.
    if (finishAfterMs >= 0) {
        QPointer<LocalBackend> backend(&backend_);
        // With the backend as its context, the timer's call is dropped if the backend is destroyed
        // during the wait.
        QTimer::singleShot(finishAfterMs, &backend_, [this, backend, id] {
            if (backend)
                finishJob(id);
        });
    }
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")}});
}

// Works on any user's job, as the owner was checked when the analysis began. The result is false
// when no row has the id, for example because the job was deleted during the wait.
bool PracticeFunctions::finishJob(const QString& jobId, bool ready) {
    std::optional<QJsonObject> row;
    for (const QJsonValue& value : backend_.tables().rows(QStringLiteral("jobs")))
        if (sameId(value.toObject().value(u"id").toString(), jobId))
            row = value.toObject();
    if (!row)
        return false;
    // A failure changes the status alone; a brief and an analysis from an earlier run stay in the
    // row.
    if (!ready) {
        backend_.tables().updateRow(QStringLiteral("jobs"), jobId,
                                    {{QStringLiteral("status"), QStringLiteral("failed")}});
        return true;
    }
    const QString title = row->value(u"title").toString();
    const QString company = row->value(u"company").toString();
    // Both texts go into one arg() call, which fills the places in a single pass. With two chained
    // calls, a job title containing "%2" would have the company put inside it.
    const QString brief =
        QStringLiteral(
            "# %1 - %2\n\n## Role Brief\n\nThe %1 role at %2 asks for someone who can "
            "show results in the areas its description names.\n\n## Fit Map\n\n"
            "### Strengths\n\n- **Relevant experience** - lead with it.")
            .arg(title, company);
    // The status goes in the same update as the brief and the analysis, so a client that waits for
    // "ready" finds them there.
    backend_.tables().updateRow(QStringLiteral("jobs"), jobId,
                                {{QStringLiteral("status"), QStringLiteral("ready")},
                                 {QStringLiteral("brief_markdown"), brief},
                                 {QStringLiteral("analysis"), jobAnalysisDocument()},
                                 {QStringLiteral("last_analyzed_at"), nowText()}});
    return true;
}

Response PracticeFunctions::analyzeSession(const FunctionRequest& request) {
    sessionRequests_.append(request.json.toObject());
    if (!request.user)
        return failure(401, QStringLiteral("Unauthorized"));
    // toString() gives an empty string for a missing key or a value that isn't a string, so these
    // get the same 400 as an empty transcript.
    if (request.json.toObject().value(u"transcript").toString().isEmpty())
        return failure(400, QStringLiteral("transcript is required"));
    // Sends what `sessionAnalysis` holds at this moment; the transcript's text has no influence on
    // it.
    return Response::json(200, sessionAnalysis);
}

// Builds one row for "roleplay_scenarios" from a meeting or a job. The two branches differ in the
// title, the description and the source context; the rest of the row is the same for both.
Response PracticeFunctions::generate(const FunctionRequest& request) {
    const QJsonObject body = request.json.toObject();
    generateRequests_.append(body);
    if (!request.user)
        return failure(401, QStringLiteral("Unauthorized"));
    QJsonObject context;
    QString title;
    // A new scenario reads as one: what the call will practise, not a repeat of anything.
    QString description;
    // The presence of the key decides, whatever its value: a body with both "meetingId" and
    // "jobId" is treated as a meeting.
    if (body.contains(u"meetingId")) {
        const QString meetingId = body.value(u"meetingId").toString();
        auto meeting = ownedRow(QStringLiteral("meetings"), meetingId, *request.user);
        // The example is tried when the caller has no such row and nobody else has one either.
        // Without the second test, another user's meeting would be answered as an example instead
        // of a 404.
        if (!meeting && !anyRowHolds(QStringLiteral("meetings"), meetingId))
            meeting = exampleMeeting(meetingId);
        if (!meeting)
            return failure(404, QStringLiteral("Meeting not found"));
        context = {{QStringLiteral("meeting_id"), meeting->value(u"id")},
                   {QStringLiteral("meeting_title"), meeting->value(u"title")}};
        title = QStringLiteral("Replay: ") + meeting->value(u"title").toString();
        description = QStringLiteral(
            "Go through the moments of this meeting that mattered most, with the other side "
            "played by your practice partner.");
    } else {
        const QString jobId = body.value(u"jobId").toString();
        // The caller's own table goes first; the demo jobs are a fallback for ids it doesn't hold.
        auto job = ownedRow(QStringLiteral("jobs"), jobId, *request.user);
        if (!job)
            job = demoJob(jobId);
        if (!job)
            return failure(404, QStringLiteral("Job not found"));
        context = {{QStringLiteral("job_id"), job->value(u"id")},
                   {QStringLiteral("job_title"), job->value(u"title")},
                   {QStringLiteral("company"), job->value(u"company")}};
        // The question's id is copied without a check against the job's analysis. The description
        // below uses the same test, so the wording and the context agree on whether one question
        // is meant.
        if (body.value(u"questionId").isString())
            context.insert(QStringLiteral("question_id"), body.value(u"questionId"));
        title = QStringLiteral("Interview: ") + job->value(u"title").toString();
        description = body.value(u"questionId").isString()
                          ? QStringLiteral(
                                "Answer one of this role's likely interview questions with a "
                                "specific example from your own work.")
                          : QStringLiteral(
                                "Answer an interviewer's questions for this role with specific "
                                "examples from your own work.");
    }
    // The answer carries no id, so a client finds the new scenario by reading the table again. It
    // starts as "suggested".
    backend_.tables().insertRow(
        QStringLiteral("roleplay_scenarios"),
        {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
         {QStringLiteral("user_id"), request.user->id},
         {QStringLiteral("title"), title},
         {QStringLiteral("description"), description},
         {QStringLiteral("category"), QStringLiteral("Interview")},
         {QStringLiteral("character_role"), QStringLiteral("An interviewer")},
         {QStringLiteral("prompt_template"), QStringLiteral("You are an interviewer.")},
         {QStringLiteral("evaluation_criteria"),
          QJsonArray{QStringLiteral("Answers with specifics")}},
         {QStringLiteral("source_context"), context},
         {QStringLiteral("status"), QStringLiteral("suggested")},
         {QStringLiteral("priority"), 3},
         {QStringLiteral("created_at"), nowText()},
         {QStringLiteral("updated_at"), nowText()}});
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
}

// The room secret and key start from the localroom settings, read once here. They have to match
// what the room service uses, since that service checks the tokens signed with them.
TokenServer::TokenServer(LocalBackend& backend, QObject* parent)
    : QObject(parent),
      roomSecret(localroom::roomSecretSetting()),
      roomApiKey(localroom::roomApiKeySetting()),
      backend_(backend),
      server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TokenServer::accept);
}

TokenServer::~TokenServer() = default;

bool TokenServer::listen(quint16 port) {
    // Binds to loopback, so other machines can't connect; port 0 takes any free one.
    return server_->listen(QHostAddress::LocalHost, port);
}

QUrl TokenServer::url() const {
    // Holds the real port once listen() has succeeded, and 0 before that.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()));
}

// Serves one request per connection: it gathers bytes until the head and the announced body are
// complete, writes the answer and closes.
void TokenServer::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Kept across readyRead signals because the head and the body may come in separate pieces;
        // it belongs to this one connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // Stays 0 without the header, and the request then counts as complete at the blank
            // line. The offset 15 below is the length of "content-length:".
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // The 4 stands for the blank line's "\r\n\r\n". Until the body is whole, each new
            // piece has the head read again from the buffer.
            if (buffer->size() < end + 4 + length)
                return;
            socket->write(answer(head, buffer->mid(end + 4, length)));
            // Closes after the pending bytes are written, which matches the "Connection: close" in
            // the answer.
            socket->disconnectFromHost();
        });
    }
}

QByteArray TokenServer::answer(const QByteArray& head, const QByteArray& body) {
    QString bearer;
    for (const QByteArray& line : head.split('\n')) {
        // Trimming removes the '\r' left by the split, which would otherwise end up in the token.
        // Lower-casing is for the comparison alone: the token is cut from the original line, since
        // its case matters, at 22, the length of "authorization: bearer ".
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("authorization: bearer "))
            bearer = QString::fromUtf8(trimmed.mid(22));
    }
    const QByteArray requestLine = head.left(head.indexOf('\r'));
    // Recorded before the path and the token are checked, so refused requests can be seen as well.
    requests_.append({bearer, QJsonDocument::fromJson(body).object()});
    int status = 200;
    QJsonObject reply;
    // The space at the end makes the path match exactly: "/api/LKgetToken2" or a path with a query
    // is a 404.
    if (!requestLine.startsWith("POST /api/LKgetToken ")) {
        status = 404;
        reply = {{QStringLiteral("error"), QStringLiteral("Not found")}};
    } else if (const Identity identity = backend_.auth().identify(bearer);
               identity.caller != Identity::Caller::User) {
        status = 401;
        reply = {{QStringLiteral("error"), QStringLiteral("Unauthorized")}};
    } else {
        // Reached for a signed-in user alone. `identity` was declared in the condition above and
        // is still in scope, and that check is what allows identity.user to be read below.
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        QString room = request.value(u"roomName").toString();
        // A request without a room gets a fresh one, "practice-" and a UUID. The name goes into
        // both the token and the reply, so the client learns which room its token opens.
        if (room.isEmpty())
            room = QStringLiteral("practice-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // One reading of the clock serves both ends of the grant, so the token lasts exactly
        // `tokenLifetimeSeconds`: 600 would end it ten minutes after its start.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The identity comes from the checked token, not from the body, so a caller can't ask for
        // a token as another user; the display name is the caller's choice.
        localroom::RoomGrant grant{roomApiKey,
                                   identity.user->id,
                                   request.value(u"participantName").toString(),
                                   room,
                                   now,
                                   now.addSecs(tokenLifetimeSeconds)};
        // The participant's name is passed back as it came; when the request had none, the
        // undefined value leaves the key out of the reply.
        reply = {{QStringLiteral("serverUrl"), roomUrl},
                 {QStringLiteral("roomName"), room},
                 {QStringLiteral("participantName"), request.value(u"participantName")},
                 {QStringLiteral("participantToken"), localroom::mintRoomToken(grant, roomSecret)}};
    }
    const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    // The length counts the bytes of the encoded JSON, not its characters, so names outside ASCII
    // don't cut the answer short.
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

}  // namespace tessarine::localbackend
