#pragma once

// A loopback stand-in of the notes application's public API (Granola), on a port of its own:
// GET /v1/notes (paged with "cursor"), /v1/notes/{id} (with "include=transcript") and
// /v1/notes/{id}/transcript, bearer keys, and scripted faults. HTTP/1.1 with keep-alive.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <deque>

class QTcpServer;
class QTcpSocket;

namespace tessarine::localbackend {

struct NotesRequest {
    QByteArray method;
    QByteArray target;         // path and query as sent
    QByteArray authorization;  // the header's value, empty when none came
};

class NotesServer : public QObject {
    Q_OBJECT

public:
    explicit NotesServer(QObject* parent = nullptr);
    ~NotesServer() override;

    bool listen(quint16 port = 0);
    // "http://127.0.0.1:<port>", the API's host (its paths start with "/v1").
    QUrl url() const;

    // The notes served, whole: the list gives `summaryKeys` of each, a note request the rest
    // (its "transcript" only when asked for with "include=transcript").
    QList<QJsonObject> notes;
    QStringList summaryKeys{QStringLiteral("id"), QStringLiteral("title"),
                            QStringLiteral("created_at"), QStringLiteral("attendees")};
    int pageSize = 20;
    // The bearer key accepted; when empty, any non-empty key is.
    QString apiKey;
    // Notes whose request with "include=transcript" is answered 413, always.
    QSet<QString> tooLargeWithTranscript;

    // The next request whose target equals `target` (any request when it is empty) is answered
    // with `status` and `body` (a small JSON error when the body is empty), once.
    void script(QByteArray target, int status, QByteArray body = {});
    const QList<NotesRequest>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

    // A note with `segments` transcript segments, the two sides taking turns.
    static QJsonObject makeNote(const QString& id, const QString& title, const QDateTime& date,
                                int segments);
    // What a local run serves.
    static QList<QJsonObject> seedNotes();

private:
    struct Scripted {
        QByteArray target;
        int status = 200;
        QByteArray body;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    void accept();
    void serve(QTcpSocket* socket, QByteArray& buffer);
    Answer answer(const NotesRequest& request) const;
    Answer list(const QByteArray& query) const;
    const QJsonObject* find(const QString& id) const;

    QTcpServer* server_ = nullptr;
    std::deque<Scripted> scripted_;
    QList<NotesRequest> requests_;
};

}  // namespace tessarine::localbackend
