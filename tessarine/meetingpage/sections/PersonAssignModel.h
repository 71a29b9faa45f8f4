#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include "meetingpage/MeetingPagePeople.h"
#include "shared/Person.h"

namespace tessarine {

// The person picker's offer: the store's people that may be added (e-mail ids not excluded),
// searched by the typed query. Rows are {id, name, initials}. With `detailsRules` it answers as
// the chaptered page's details popover asks (MeetingPeople::detailsSearch and its empty text).
class PersonAssignModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::MeetingPagePeople* people READ people WRITE setPeople NOTIFY resultsChanged)
    Q_PROPERTY(QStringList excludedIds READ excludedIds WRITE setExcludedIds NOTIFY resultsChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY resultsChanged)
    Q_PROPERTY(bool detailsRules READ detailsRules WRITE setDetailsRules NOTIFY resultsChanged)

public:
    explicit PersonAssignModel(QObject* parent = nullptr);

    MeetingPagePeople* people() const { return store_; }
    void setPeople(MeetingPagePeople* people);
    QStringList excludedIds() const { return excluded_; }
    void setExcludedIds(const QStringList& ids);
    QString query() const { return query_; }
    void setQuery(const QString& query);
    QVariantList results() const;
    bool detailsRules() const { return detailsRules_; }
    void setDetailsRules(bool on);
    QString emptyText() const;
    // The id Return picks, or empty when nothing is offered.
    Q_INVOKABLE QString submitId() const;

    // For tests: the offer without a store.
    QList<DetectedPerson> resultPeople() const;

signals:
    void resultsChanged();

private:
    QPointer<MeetingPagePeople> store_;
    QStringList excluded_;
    QString query_;
    bool detailsRules_ = false;
};

}  // namespace tessarine
