#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <QCoroQmlTask>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "backend/TableQuery.h"
#include "feedback360/Feedback360Records.h"
#include "feedback360/Feedback360Service.h"

namespace tessarine {

class BackendClient;

// The one store of the user's 360 feedback cycles, each with its participants: the 20 newest
// by creation, loaded when the main window shows. Every operation is one request that reads the
// changed row back; the list is then patched in place, never reloaded. No operation throws: a
// failure keeps the list, sets `errorMessage` (the pages and sheets show it) and goes to the
// crash reporter. Lives on the main thread; operations may overlap.
//
// A reset (sign-out) ends what runs: answers of operations started before it are dropped, so a
// late answer never brings one user's cycles back after another signed in.
class Feedback360Store : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the main window")
    Q_PROPERTY(int count READ count NOTIFY cyclesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)

public:
    static inline const QString cyclesTable = QStringLiteral("feedback_360_cycles");
    static inline const QString participantsTable = QStringLiteral("feedback_360_participants");
    static inline const QString cycleColumns = QStringLiteral("*, feedback_360_participants(*)");
    static constexpr int fetchLimit = 20;

    struct Options {
        std::function<QDateTime()> clock;                // none: the system clock
        std::function<void(const QString&)> serviceLog;  // the e-mail service's log lines
    };

    explicit Feedback360Store(BackendClient& client, Options options = {},
                              QObject* parent = nullptr);
    ~Feedback360Store() override;

    const QList<Feedback360Cycle>& cycles() const { return cycles_; }
    int count() const { return int(cycles_.size()); }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorText() const { return errorMessage_.value_or(QString()); }
    Feedback360Service& service() { return service_; }
    // The first held cycle of that id.
    const Feedback360Cycle* findCycle(const QUuid& id) const;
    QDateTime now() const;

    Q_INVOKABLE void reset();
    QCoro::Task<> fetchCycles();
    // Replaces the held copy; never adds a cycle and leaves an earlier message standing.
    QCoro::Task<std::optional<Feedback360Cycle>> fetchCycle(QUuid id);
    QCoro::Task<std::optional<Feedback360Cycle>> createCycle(QString title, QString description,
                                                             std::optional<QDateTime> dueDate);
    QCoro::Task<> updateCycleStatus(QUuid id, Feedback360CycleStatus status);
    QCoro::Task<> deleteCycle(QUuid id);
    // Also has the invitation sent, in the background.
    QCoro::Task<std::optional<Feedback360Participant>> addParticipant(
        QUuid cycleId, QString fullName, QString email, Feedback360Role role,
        Feedback360Visibility visibility);
    QCoro::Task<> removeParticipant(QUuid participantId, QUuid cycleId);

    // For views: each resolves when the store call ends. Ids are UUID texts; a bad one fails
    // the call like a backend failure would, with a message.
    Q_INVOKABLE void startFetchCycles();
    Q_INVOKABLE QCoro::QmlTask fetchCycleFromView(const QString& id);
    // Resolves with the new cycle's id, or "" when none was created. `due` an invalid date: none.
    Q_INVOKABLE QCoro::QmlTask createCycleFromView(const QString& title, const QString& description,
                                                   const QDateTime& due);
    // `status` a raw status text.
    Q_INVOKABLE QCoro::QmlTask updateCycleStatusFromView(const QString& id, const QString& status);
    Q_INVOKABLE QCoro::QmlTask deleteCycleFromView(const QString& id);
    // `role` a raw role text; resolves with the participant's id or "".
    Q_INVOKABLE QCoro::QmlTask addParticipantFromView(const QString& cycleId,
                                                      const QString& fullName, const QString& email,
                                                      const QString& role,
                                                      const QString& visibility);
    Q_INVOKABLE QCoro::QmlTask removeParticipantFromView(const QString& participantId,
                                                         const QString& cycleId);
    // Resolves with true when the reminders went out (the cycle is then reloaded), else false.
    Q_INVOKABLE QCoro::QmlTask sendRemindersFromView(const QString& cycleId);

signals:
    // Any change of the list; `cycleChanged` as well when one held cycle was replaced in place.
    void cyclesChanged();
    void cycleChanged(const QUuid& id);
    void isLoadingChanged();
    void errorMessageChanged();

private:
    // One request of an operation and the reading of its answer: the value, or none after a
    // failure (then reported) or when a reset or the store's end came meanwhile.
    template <typename T>
    QCoro::Task<std::optional<T>> run(TableQuery query, std::function<T(const QJsonValue&)> read);
    // The same for an answer read straight from its text.
    template <typename T>
    QCoro::Task<std::optional<T>> runText(TableQuery query,
                                          std::function<QCoro::Task<T>(QByteArray)> read);
    void report(const std::exception_ptr& error);
    void setMessage(std::optional<QString> message);
    void setLoading(bool value);
    // Puts `cycle` over the first held cycle of its id; false when none is held.
    bool replaceCycle(const Feedback360Cycle& cycle);
    static std::optional<QUuid> idFrom(const QString& text);

    BackendClient& client_;
    Options options_;
    Feedback360Service service_;
    QList<Feedback360Cycle> cycles_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    quint64 generation_ = 0;
};

}  // namespace tessarine
