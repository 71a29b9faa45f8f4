/*
 * Answers a small notes API over raw loopback sockets. Each connection has its own byte buffer:
 * accept() appends what arrives, and serve() cuts whole requests out of it, records them and
 * writes one reply apiece. A reply comes from the oldest matching scripted entry, or else from
 * answer(), which checks the key and hands on to list() or find(). The notes, page size, key and
 * 413 set are read afresh for each request, so a change made between two requests shows in the
 * second. listen() has to succeed before url() names a usable port.
 */
#include "NotesFunctions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

#include "LocalBackend.h"

namespace tessarine::localbackend {

namespace {

QByteArray errorBody(const QString& message) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
        .toJson(QJsonDocument::Compact);
}

// The cursor of the page that starts at `offset`.
QString cursorFor(qsizetype offset) {
    return QStringLiteral("page+") + QString::number(offset);
}

}  // namespace

// The listening socket is a child of this object, so it goes when this object does and needs no
// delete of its own.
NotesServer::NotesServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &NotesServer::accept);
}

NotesServer::~NotesServer() = default;

bool NotesServer::listen(quint16 port) {
    // Port 0 lets the system pick a free one; the result is false when the port can't be bound.
    return server_->listen(QHostAddress::LocalHost, port);
}

QUrl NotesServer::url() const {
    // serverPort() is 0 until listen() has succeeded, so an address taken earlier leads nowhere.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()));
}

void NotesServer::script(QByteArray target, int status, QByteArray body) {
    // Entries queue up in call order, and each one is used up by the first request it matches.
    scripted_.push_back({std::move(target), status, std::move(body)});
}

void NotesServer::accept() {
    // Several clients may be waiting by the time the signal is handled, so the loop drains them
    // all.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // A request may arrive in pieces, so the bytes must outlast one readyRead. The lambda
        // shares ownership of the buffer, which is freed with the socket's connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            serve(socket, *buffer);
        });
    }
}

// Answers every whole request in `buffer`, in order, on the same connection.
void NotesServer::serve(QTcpSocket* socket, QByteArray& buffer) {
    // A client may send several requests without waiting. Each pass takes one off the front; an
    // unfinished one stays in the buffer until more bytes come.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at '\n' leaves a '\r' on the lines, which the trimming below takes off.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        qsizetype length = 0;
        NotesRequest request;
        bool close = false;
        // "GET /v1/notes HTTP/1.1" gives the method at 0 and the target at 1. value() yields an
        // empty array for a missing piece, so a malformed line doesn't index out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            // Header names are case-insensitive in HTTP, hence the lower-casing before the
            // comparisons.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "authorization")
                request.authorization = value;
            else if (name == "connection" && value.toLower() == "close")
                close = true;
        }
        // The body starts at end + 4, past the blank line. With a head of 60 bytes and a
        // Content-Length of 10, 74 bytes must be there. Returning here has recorded nothing yet,
        // so the later pass over the same head counts the request once.
        if (buffer.size() < end + 4 + length)
            return;
        // The body is discarded unread; what remains is the start of the next request.
        buffer.remove(0, end + 4 + length);
        requests_.append(request);

        Answer reply;
        // Scripts are looked up before the key is checked, so a scripted answer also goes to a
        // request with no valid key. An entry with an empty target matches whatever comes next.
        const auto scripted = std::find_if(
            scripted_.begin(), scripted_.end(),
            [&](const Scripted& s) { return s.target.isEmpty() || s.target == request.target; });
        if (scripted != scripted_.end()) {
            // An empty body is replaced by an error object for a status other than 200; a scripted
            // 200 with no body goes out empty. The body is copied into the reply before the entry
            // is erased.
            reply = {scripted->status, scripted->body.isEmpty() && scripted->status != 200
                                           ? errorBody(QStringLiteral("Scripted failure"))
                                           : scripted->body};
            scripted_.erase(scripted);
        } else {
            reply = answer(request);
        }
        // On a connection that stays open, Content-Length is what tells the client where this
        // answer ends.
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                      Response::reason(reply.status) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) +
                      (close ? "\r\nConnection: close" : "\r\nConnection: keep-alive") +
                      "\r\n\r\n" + reply.body);
        if (close) {
            // disconnectFromHost() lets the written bytes go out before it closes.
            socket->disconnectFromHost();
            return;
        }
    }
}

// The checks run from general to specific: a bad key is a 401 even on an unknown path, and a
// method other than GET is a 404 before the path is looked at.
NotesServer::Answer NotesServer::answer(const NotesRequest& request) const {
    // The scheme is matched with this exact spelling. Another scheme leaves the key empty, which
    // is refused even when `apiKey` is empty.
    const QByteArray bearer =
        request.authorization.startsWith("Bearer ") ? request.authorization.mid(7) : QByteArray();
    if (bearer.isEmpty() || (!apiKey.isEmpty() && bearer != apiKey.toUtf8()))
        return {401, errorBody(QStringLiteral("Invalid API key"))};
    if (request.method != "GET")
        return {404, errorBody(QStringLiteral("Not found"))};

    const qsizetype mark = request.target.indexOf('?');
    const QByteArray path = mark < 0 ? request.target : request.target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
    if (path == "/v1/notes")
        return list(query);
    if (!path.startsWith("/v1/notes/"))
        return {404, errorBody(QStringLiteral("Not found"))};

    // "/v1/notes/" is 10 bytes and "/transcript" 11: "/v1/notes/abc/transcript" becomes
    // "abc/transcript", then "abc".
    QByteArray rest = path.mid(10);
    const bool transcriptOnly = rest.endsWith("/transcript");
    if (transcriptOnly)
        rest.chop(11);
    // Tested before percent-decoding, so an id holding an encoded "%2F" passes as one segment
    // while a deeper path is refused.
    if (rest.contains('/'))
        return {404, errorBody(QStringLiteral("Not found"))};
    const QString id = QUrl::fromPercentEncoding(rest);
    // Points into `notes`, so the list must not change while the answer is built.
    const QJsonObject* note = find(id);
    if (!note)
        return {404, errorBody(QStringLiteral("Note not found"))};
    if (transcriptOnly) {
        if (!note->contains(u"transcript"))
            return {404, errorBody(QStringLiteral("No transcript"))};
        return {200, QJsonDocument(
                         QJsonObject{{QStringLiteral("transcript"), note->value(u"transcript")}})
                         .toJson(QJsonDocument::Compact)};
    }
    const bool include =
        QUrlQuery(QString::fromUtf8(query)).queryItemValue(QStringLiteral("include")) ==
        u"transcript";
    // The "/transcript" route has returned above, so a note in this set can still have its
    // transcript fetched there.
    if (include && tooLargeWithTranscript.contains(id))
        return {413, errorBody(QStringLiteral("Response too large"))};
    // Works on a copy: taking the transcript out must not touch the note that is served later.
    QJsonObject body = *note;
    if (!include)
        body.remove(QStringLiteral("transcript"));
    return {200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// Pages by offset. With 45 notes and a page size of 20, the answers start at 0, 20 and 40; the
// first two carry "page+20" and "page+40", the last has 5 notes and no cursor.
NotesServer::Answer NotesServer::list(const QByteArray& query) const {
    qsizetype offset = 0;
    if (!query.isEmpty()) {
        const QUrlQuery items(QString::fromUtf8(query));
        // Full decoding turns "page%2B20" into "page+20"; a plain "+" is kept as it is.
        const QString cursor = items.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        bool ok = false;
        if (cursor.startsWith(u"page+"))
            offset = cursor.mid(5).toLongLong(&ok);
        // `ok` stays false without a "page+" prefix, so a query that holds no cursor is a 400 too.
        // An offset equal to the number of notes is accepted and gives an empty page.
        if (!ok || offset < 0 || offset > notes.size())
            return {400, errorBody(QStringLiteral("Invalid cursor"))};
    }
    QJsonArray page;
    // At least one note a page: with a size of 0 the cursor would repeat the same offset forever.
    const qsizetype end = std::min<qsizetype>(notes.size(), offset + std::max(1, pageSize));
    for (qsizetype i = offset; i < end; ++i) {
        QJsonObject summary;
        for (const QString& key : summaryKeys) {
            // A key the note lacks is left out of its summary, not sent as null.
            if (notes[i].contains(key))
                summary.insert(key, notes[i].value(key));
        }
        page.append(summary);
    }
    QJsonObject body{{QStringLiteral("notes"), page},
                     {QStringLiteral("hasMore"), end < notes.size()}};
    if (end < notes.size())
        body.insert(QStringLiteral("cursor"), cursorFor(end));
    return {200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// Ids are compared exactly, case included; with duplicates the first in the list wins.
const QJsonObject* NotesServer::find(const QString& id) const {
    for (const QJsonObject& note : notes) {
        if (note.value(u"id").toString() == id)
            return &note;
    }
    return nullptr;
}

// Segments start every 4 seconds and last 3.5. Segment 5, for example, runs from 20.0 to 23.5,
// takes the second line of text and belongs to the other side. With 0 segments the transcript is
// an empty array, still present.
QJsonObject NotesServer::makeNote(const QString& id, const QString& title, const QDateTime& date,
                                  int segments) {
    static const QStringList lines{
        QStringLiteral("Thanks for making the time today."),
        QStringLiteral("Let's start with where the launch stands."),
        QStringLiteral("The beta went out on Monday to forty customers."),
        QStringLiteral("What did the first week of feedback tell us?"),
    };
    QJsonArray transcript;
    for (int i = 0; i < segments; ++i) {
        const bool me = i % 2 == 0;
        QJsonObject segment{
            {QStringLiteral("text"), lines[i % lines.size()]},
            {QStringLiteral("start_time"), i * 4.0},
            {QStringLiteral("end_time"), i * 4.0 + 3.5},
            {QStringLiteral("speaker"),
             QJsonObject{{QStringLiteral("source"),
                          me ? QStringLiteral("microphone") : QStringLiteral("speaker")}}}};
        if (!me)
            segment.insert(QStringLiteral("diarization_label"), QStringLiteral("Speaker B"));
        transcript.append(segment);
    }
    // The second attendee has an email and no name, so a reader of the list meets both shapes.
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("created_at"), date.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("attendees"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
                                {QStringLiteral("email"), QStringLiteral("ada@example.com")}},
                    QJsonObject{{QStringLiteral("email"), QStringLiteral("grace@example.com")}}}},
        {QStringLiteral("summary_markdown"),
         QStringLiteral(
             "## Launch check-in\n\n- Beta with forty customers\n- Feedback review next week")},
        {QStringLiteral("transcript"), transcript}};
}

// Dates count back from now, so the notes stay recent whenever the run starts.
QList<QJsonObject> NotesServer::seedNotes() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject plain = makeNote(QStringLiteral("not_local_plain"), QStringLiteral("Hiring sync"),
                                 now.addDays(-3), 0);
    // Replaces the empty array with a string, so one seeded note has a transcript of the other
    // JSON type.
    plain.insert(QStringLiteral("transcript"),
                 QStringLiteral("We agreed to open the second backend role and to ask Sam to run "
                                "the take-home review."));
    return {makeNote(QStringLiteral("not_local_launch"), QStringLiteral("Launch check-in"),
                     now.addDays(-1), 24),
            plain,
            makeNote(QStringLiteral("not_local_long"), QStringLiteral("Quarterly planning"),
                     now.addDays(-7), 400)};
}

}  // namespace tessarine::localbackend
