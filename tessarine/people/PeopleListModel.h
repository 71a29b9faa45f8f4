#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include "people/PeopleStore.h"

namespace tessarine {

// The rows of the people page: the store's persons whose name holds the search text, in the
// store's order, with what each row shows.
class PeopleListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::PeopleStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        PersonIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        InitialsRole,
        SecondLineRole,
        SummaryLineRole,  // the second line is the summary (up to two lines) rather than a date
        MeetingCountRole,
        IsDemoRole,
    };

    explicit PeopleListModel(QObject* parent = nullptr);

    PeopleStore* store() const { return store_; }
    void setStore(PeopleStore* store);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    int count() const { return int(rows_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Everyone when the text is empty, else the persons whose lower-cased name contains the
    // lower-cased text as typed (blanks count; addresses and aliases are not searched).
    static QList<DetectedPerson> filtered(const QList<DetectedPerson>& people, const QString& text);
    // The summary when there is one, else "Last met " and the day, else nothing.
    static QString secondLine(const DetectedPerson& person);

signals:
    void storeChanged();
    void searchTextChanged();
    void countChanged();

private:
    void rebuild();

    QPointer<PeopleStore> store_;
    QString searchText_;
    QList<DetectedPerson> rows_;
};

}  // namespace tessarine
