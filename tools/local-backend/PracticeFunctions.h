#pragma once

// The stand-in's job and practice functions, over its own tables:
// - "job-analyze" acknowledges the caller's job and, unless a test finishes it by hand, turns its
//   row ready with a brief and an analysis document `finishAfterMs` later;
// - "roleplay-session-analyze" answers with an analysis document (400 without a transcript);
// - "roleplay-scenarios-generate" writes one scenario row for a meeting or a job's question, the
//   application's two demo jobs and its example meetings (ids no meetings row holds) included
//   (404 "Meeting not found" / "Job not found" for another user's meeting or job, or a job it
//   does not know);
// every call needs a signed-in user (401 "Unauthorized"). Other failures on demand go through
// the backend's faults. And the practice-call token server: a second host on loopback whose
// POST "/api/LKgetToken" checks the backend's bearer token and answers with a room address and a
// participant token for the signed-in user, signed for the loopback room (tools/local-room).

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include "LocalBackend.h"

class QTcpServer;

namespace tessarine::localbackend {

class PracticeFunctions {
public:
    explicit PracticeFunctions(LocalBackend& backend);

    // How long after its request a job's analysis finishes by itself; negative: only by hand.
    int finishAfterMs = 3000;
    // What a session analysis answers.
    QJsonObject sessionAnalysis;

    // Ends a job's analysis: "ready" with a brief and an analysis document, or "failed". False
    // when there is no such row.
    bool finishJob(const QString& jobId, bool ready = true);

    const QList<QJsonObject>& analyzeRequests() const { return analyzeRequests_; }
    const QList<QJsonObject>& sessionAnalysisRequests() const { return sessionRequests_; }
    const QList<QJsonObject>& generateRequests() const { return generateRequests_; }

private:
    Response analyzeJob(const FunctionRequest& request);
    Response analyzeSession(const FunctionRequest& request);
    Response generate(const FunctionRequest& request);
    std::optional<QJsonObject> ownedRow(const QString& table, const QString& id,
                                        const LocalUser& user) const;
    bool anyRowHolds(const QString& table, const QString& id) const;

    LocalBackend& backend_;
    QList<QJsonObject> analyzeRequests_;
    QList<QJsonObject> sessionRequests_;
    QList<QJsonObject> generateRequests_;
};

// One token request as it arrived.
struct TokenRequest {
    QString bearer;
    QJsonValue body;
};

class TokenServer : public QObject {
    Q_OBJECT

public:
    // Tokens are checked against `backend`'s sign-ins.
    explicit TokenServer(LocalBackend& backend, QObject* parent = nullptr);
    ~TokenServer() override;

    bool listen(quint16 port = 0);
    QUrl url() const;  // "http://127.0.0.1:<port>"

    // The room server address the replies name.
    QString roomUrl = QStringLiteral("ws://127.0.0.1:7880");
    // What the participant tokens are signed with and name (the loopback room checks both), and
    // how long they hold.
    QByteArray roomSecret;
    QString roomApiKey;
    int tokenLifetimeSeconds = 3600;
    const QList<TokenRequest>& requests() const { return requests_; }

private:
    void accept();
    QByteArray answer(const QByteArray& head, const QByteArray& body);

    LocalBackend& backend_;
    QTcpServer* server_ = nullptr;
    QList<TokenRequest> requests_;
};

}  // namespace tessarine::localbackend
