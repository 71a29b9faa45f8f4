#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "playbooks/Playbook.h"

namespace tessarine {

class BackendClient;

// The signed-in user's one active playbook (the row of "playbooks" whose status is "active"),
// with a loading flag, a loaded flag and the last error. Read only; nothing is kept on disk.
// One store lives as long as the main window, which resets it when the user signs out; a
// fetch still running then is dropped when it ends, so the next user never sees it.
class PlaybookStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(bool hasActivePlaybook READ hasActivePlaybook NOTIFY activePlaybookChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    static constexpr double kFreshnessSeconds = 120;

    explicit PlaybookStore(BackendClient& client, QObject* parent = nullptr);

    const std::optional<Playbook>& activePlaybook() const { return activePlaybook_; }
    bool hasActivePlaybook() const { return activePlaybook_.has_value(); }
    bool isLoading() const { return isLoading_; }
    bool hasLoaded() const { return hasLoaded_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }

    // Never fails; a failure ends in errorMessage. Unforced, a playbook fetched less than 120
    // seconds ago is kept without asking the backend.
    QCoro::Task<> fetchActivePlaybook(bool force);
    Q_INVOKABLE void startFetch(bool force) { fetchActivePlaybook(force); }
    // Clears everything but the loading flag, for the next user.
    Q_INVOKABLE void reset();

    // The clock of the freshness window (tests move it).
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

signals:
    void activePlaybookChanged();
    void isLoadingChanged();
    void hasLoadedChanged();
    void errorMessageChanged();

private:
    void setActivePlaybook(std::optional<Playbook> playbook);
    void setLoading(bool value);
    void setHasLoaded(bool value);
    void setErrorMessage(std::optional<QString> value);

    BackendClient& client_;
    std::optional<Playbook> activePlaybook_;
    bool isLoading_ = false;
    bool hasLoaded_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QDateTime> lastFetchedAt_;
    quint64 generation_ = 0;
    quint64 fetchSequence_ = 0;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTimeUtc(); };
};

}  // namespace tessarine
