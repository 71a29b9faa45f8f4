/*
 * Offers the people of a PeopleStore to Qt views as a flat list, narrowed by a search text. A new
 * store, a change reported by the store and a new search text all end in rebuild(), which filters
 * the people into rows_ and resets the model; data() then answers from rows_ alone.
 */
#include "people/PeopleListModel.h"

#include "foundation/DateText.h"
#include "people/SourceBinding.h"

namespace tessarine {

PeopleListModel::PeopleListModel(QObject* parent) : QAbstractListModel(parent) {}

void PeopleListModel::setStore(PeopleStore* store) {
    // False means there is nothing to rebind: no signal and no rebuild.
    if (!rebindSource(store_, store, this, &PeopleStore::peopleChanged, &PeopleListModel::rebuild))
        return;
    emit storeChanged();
    rebuild();
}

void PeopleListModel::setSearchText(const QString& text) {
    if (text == searchText_)
        return;
    searchText_ = text;
    emit searchTextChanged();
    rebuild();
}

QList<DetectedPerson> PeopleListModel::filtered(const QList<DetectedPerson>& people,
                                                const QString& text) {
    if (text.isEmpty())
        return people;
    // The text is not trimmed, and it matches anywhere in the name: "an" finds "Diana".
    const QString needle = text.toLower();
    QList<DetectedPerson> out;
    for (const DetectedPerson& p : people)
        if (p.displayName.toLower().contains(needle))
            out.append(p);
    return out;
}

// An empty summary counts as none and falls back to the date; without meetings the line stays
// empty.
QString PeopleListModel::secondLine(const DetectedPerson& person) {
    if (person.enrichedInsights && !person.enrichedInsights->summary.isEmpty())
        return person.enrichedInsights->summary;
    if (!person.meetingIds.isEmpty())
        return QStringLiteral("Last met ") + DateText::abbreviatedMonthDay(person.lastSeen);
    return {};
}

void PeopleListModel::rebuild() {
    const int before = count();
    beginResetModel();
    rows_ = store_ ? filtered(store_->people(), searchText_) : QList<DetectedPerson>();
    endResetModel();
    // Sent after the reset, so listeners already see the new rows.
    if (count() != before)
        emit countChanged();
}

int PeopleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant PeopleListModel::data(const QModelIndex& index, int role) const {
    // Rejects rows out of range before rows_ is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DetectedPerson& p = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case DisplayNameRole:
            return p.displayName;
        case PersonIdRole:
            return p.id;
        case InitialsRole:
            return p.initials();
        case SecondLineRole:
            return secondLine(p);
        case SummaryLineRole:
            // Must stay the same condition as in secondLine(), as it tells whether that line is a
            // summary.
            return p.enrichedInsights && !p.enrichedInsights->summary.isEmpty();
        case MeetingCountRole:
            return p.meetingCountLabel();
        case IsDemoRole:
            return p.isDemo;
        default:
            return {};
    }
}

QHash<int, QByteArray> PeopleListModel::roleNames() const {
    return {{PersonIdRole, "personId"},
            {DisplayNameRole, "displayName"},
            {InitialsRole, "initials"},
            {SecondLineRole, "secondLine"},
            {SummaryLineRole, "summaryLine"},
            {MeetingCountRole, "meetingCountLabel"},
            {IsDemoRole, "isDemo"}};
}

}  // namespace tessarine

#include "moc_PeopleListModel.cpp"
