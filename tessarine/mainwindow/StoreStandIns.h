#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <optional>

#include "meetings/TranscriptSegment.h"

namespace tessarine {

class BackendClient;

// Stand-ins for the stores whose pages later releases bring (jobs, practice, 360 feedback): only
// what the main window calls on them. Each is replaced by
// its own store when that arrives.

// The signed-in user's rows of one table, newest first, with a store's loading and error state.
// A reset (sign-out) drops the answer of a fetch still under way.
class RowsStoreStandIn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    struct Query {
        QString table;
        std::optional<int> limit;
        // Extra equality filters (column, value).
        QList<QPair<QString, QString>> filters;
    };
    // `client`: the application's one backend client when none is given.
    RowsStoreStandIn(Query query, BackendClient* client, QObject* parent = nullptr);

    const QList<QJsonObject>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    bool isLoading() const { return isLoading_; }
    const QString& errorMessage() const { return errorMessage_; }
    int fetchCount() const { return fetchCount_; }

    // Never throws: a failure keeps the rows and sets the error text.
    QCoro::Task<> fetch();
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void rowsChanged();
    void isLoadingChanged();
    void errorMessageChanged();

protected:
    void setError(const QString& text);
    BackendClient& client() const { return *client_; }
    quint64 generation() const { return generation_; }
    void prepend(const QJsonObject& row);

private:
    void setLoading(bool value);

    Query query_;
    BackendClient* client_;
    QList<QJsonObject> rows_;
    bool isLoading_ = false;
    QString errorMessage_;
    quint64 generation_ = 0;
    int fetchCount_ = 0;
};

// A stored practice call, as far as the main window reads it.
struct StoredPracticeSession {
    QUuid id;
    // A plain transcript that is not empty, or timed segments.
    bool hasTranscript = false;
};

// What one finished practice call is stored with.
struct PracticeSessionInput {
    QString prompt;
    QString title;
    QString transcript;
    std::optional<QList<TranscriptSegment>> segments;  // none: the row gets no timed transcript
    double duration = 0;
    std::optional<QString> templateId;
    std::optional<QUuid> scenarioId;
    std::optional<QString> audioFileName;
};

// The practice calls ("roleplay_sessions" of the kind "live") and scenarios.
class RoleplayStoreStandIn : public RowsStoreStandIn {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
public:
    explicit RoleplayStoreStandIn(BackendClient* client = nullptr, QObject* parent = nullptr);

    RowsStoreStandIn& scenarios() { return scenarios_; }
    QCoro::Task<> fetchSessions() { return fetch(); }
    QCoro::Task<> fetchScenarios() { return scenarios_.fetch(); }
    // The practice pages start the analyses; nothing to do without them.
    void analyzePendingSessions() {}
    // Stores one finished call; none when nothing was stored, with the reason in the error text
    // ("Not authenticated" when nobody is signed in). Never throws.
    QCoro::Task<std::optional<StoredPracticeSession>> saveSession(PracticeSessionInput input);
    // The post-call analysis comes with the practice pages; counted for now.
    QCoro::Task<> analyzeSession(StoredPracticeSession session);
    int analysesStarted() const { return analysesStarted_; }
    Q_INVOKABLE void reset();

private:
    RowsStoreStandIn scenarios_;
    int analysesStarted_ = 0;
};

}  // namespace tessarine
