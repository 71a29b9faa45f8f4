#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroQmlTask>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "shared/Person.h"

namespace tessarine {

class BackendClient;

// The one store of the people the user works with: the user's rows of the backend table
// "people", kept for 180 seconds after a read, or the three demo persons (with the user's edits
// of them laid over) while the table gives none. It adds persons and stores edited notes. It
// never shows a message: failures go to the crash reporter and back to the caller as a result.
// Lives on the main thread.
//
// Every operation belongs to the sign-in it started under: `reset` (sign-out) or another user
// signing in ends that sign-in, and whatever its operations bring back later is dropped.
class PeopleStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the application")
    Q_PROPERTY(int count READ count NOTIFY peopleChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isShowingDemoData READ isShowingDemoData NOTIFY isShowingDemoDataChanged)

public:
    static inline const QString table = QStringLiteral("people");
    static constexpr QLatin1String demoEditsKey{"PeopleStore.demoEdits.v1"};
    static constexpr double cacheSeconds = 180;

    struct Options {
        std::function<QDateTime()> clock;  // the current time; none: the system clock
    };

    explicit PeopleStore(BackendClient& client, Options options = {}, QObject* parent = nullptr);

    // Published state.
    const QList<DetectedPerson>& people() const { return people_; }
    int count() const { return int(people_.size()); }
    bool isLoading() const { return isLoading_; }
    bool isShowingDemoData() const { return isShowingDemoData_; }
    const QList<DetectedPerson>& cachedRemotePeople() const { return cachedRemotePeople_; }
    const std::optional<QDateTime>& lastFetchedAt() const { return lastFetchedAt_; }

    // Empties everything but the demo edits, which outlive sign-out.
    Q_INVOKABLE void reset();
    // Reads the table (unless the last read is fresh and `force` is false) and publishes what
    // it gives, or the demo persons when that is nothing. Returns at once; does nothing while a
    // refresh runs.
    Q_INVOKABLE void refresh(bool force = false);
    // The signed-in user's persons, or the cache (fresh, or after a failed read). Publishes
    // nothing.
    QCoro::Task<QList<DetectedPerson>> fetchRemotePeople(bool force);
    // The id of the new person, or of the person already listed under that address; none when
    // the name or address is unusable or nothing could be saved.
    QCoro::Task<std::optional<QString>> addPerson(QString name, QString email);
    // Stores the notes of a person (a demo person's only on this computer). False when they
    // could not be saved; the person then keeps the notes it had.
    QCoro::Task<bool> updateInsights(QString personId, QString summary, QString insightsMarkdown);
    std::optional<DetectedPerson> findPerson(const QString& id) const;
    // Whether the add-person sheet offers Add: a name that is more than spaces and tabs, and an
    // e-mail text that holds an address. A name of line breaks passes here; `addPerson` then
    // trims them too and saves nothing.
    Q_INVOKABLE bool canAdd(const QString& name, const QString& email) const;

    // For views: `addPersonFromView(...).then(id => ...)` with the id, or "" when nothing was
    // saved; `saveInsights(...).then(ok => ...)`.
    Q_INVOKABLE QCoro::QmlTask addPersonFromView(const QString& name, const QString& email);
    Q_INVOKABLE QCoro::QmlTask saveInsights(const QString& personId, const QString& summary,
                                            const QString& insightsMarkdown);

    // The ids of the demo persons.
    static const QSet<QString>& demoIds();
    // The stored demo edits by person id; empty when none are stored or they cannot be read.
    static QHash<QString, DemoEdit> loadDemoEdits();
    // `people` with the stored demo edits laid over the demo persons among them.
    static QList<DetectedPerson> applyDemoEdits(QList<DetectedPerson> people);

signals:
    void peopleChanged();
    void isLoadingChanged();
    void isShowingDemoDataChanged();

private:
    // Which sign-in an operation belongs to.
    struct Ticket {
        quint64 generation;
        QUuid userId;
    };
    bool stillCurrent(const Ticket& ticket) const;
    QDateTime now() const;
    QCoro::Task<> runRefresh(bool force, quint64 generation);
    void setPeople(QList<DetectedPerson> people);
    void setLoading(bool value);
    void setShowingDemoData(bool value);
    // Puts `insights` on the first person of that id in `people`; gives what it had.
    std::optional<EnrichedPersonInsights> replaceInsights(QList<DetectedPerson>& people,
                                                          const QString& id,
                                                          const EnrichedPersonInsights& insights);

    BackendClient& client_;
    Options options_;
    QList<DetectedPerson> people_;
    bool isLoading_ = false;
    bool isShowingDemoData_ = false;
    QList<DetectedPerson> cachedRemotePeople_;
    std::optional<QDateTime> lastFetchedAt_;
    quint64 generation_ = 0;
};

}  // namespace tessarine
