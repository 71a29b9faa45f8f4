#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

#include "people/PeopleStore.h"
#include "people/PersonMeetings.h"

namespace tessarine {

// What the person page shows of one person, looked up afresh in the store whenever the store,
// the meetings or the id change, so a save or a refresh shows at once.
class PersonDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::PeopleStore* store READ store WRITE setStore NOTIFY storeChanged)
    // The meetings the linked ones are found among; without them no meetings are linked.
    Q_PROPERTY(tessarine::PersonMeetings* meetingArchive READ meetingArchive WRITE setMeetingArchive
                   NOTIFY meetingArchiveChanged)
    Q_PROPERTY(QString personId READ personId WRITE setPersonId NOTIFY personIdChanged)

    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString meetingCountLabel READ meetingCountLabel NOTIFY changed)
    Q_PROPERTY(bool hasInsights READ hasInsights NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString insightsMarkdown READ insightsMarkdown NOTIFY changed)
    Q_PROPERTY(QString analysisLine READ analysisLine NOTIFY changed)
    // The linked meetings found in the archive, newest first: {id, title, date}.
    Q_PROPERTY(QVariantList meetings READ meetings NOTIFY changed)

public:
    explicit PersonDetailModel(QObject* parent = nullptr);

    // The moment the analysis line counts back from; tests fix it.
    std::function<QDateTime()> clock;

    PeopleStore* store() const { return store_; }
    void setStore(PeopleStore* store);
    PersonMeetings* meetingArchive() const { return meetingArchive_; }
    void setMeetingArchive(PersonMeetings* archive);
    const QString& personId() const { return personId_; }
    void setPersonId(const QString& id);

    bool found() const { return person_.has_value(); }
    QString displayName() const { return person_ ? person_->displayName : QString(); }
    QString initials() const { return person_ ? person_->initials() : QString(); }
    QString meetingCountLabel() const { return person_ ? person_->meetingCountLabel() : QString(); }
    bool hasInsights() const { return person_ && person_->enrichedInsights; }
    QString summary() const;
    QString insightsMarkdown() const;
    QString analysisLine() const;
    const QVariantList& meetings() const { return meetings_; }

    // "Analyzed 2 days ago · v3 · 1 meeting".
    static QString analysisLine(const EnrichedPersonInsights& insights, const QDateTime& now);
    // The meetings of `ids` among `meetings`, newest first; equal times keep the list's order.
    static QList<Meeting> linkedMeetings(const QList<Meeting>& meetings, const QSet<QUuid>& ids);

    // Recomputes the relative time of the analysis line (the page calls it when it shows).
    Q_INVOKABLE void refreshNow() { rebuild(); }

signals:
    void storeChanged();
    void meetingArchiveChanged();
    void personIdChanged();
    void changed();

private:
    void rebuild();

    QPointer<PeopleStore> store_;
    QPointer<PersonMeetings> meetingArchive_;
    QString personId_;
    std::optional<DetectedPerson> person_;
    QVariantList meetings_;
};

}  // namespace tessarine
