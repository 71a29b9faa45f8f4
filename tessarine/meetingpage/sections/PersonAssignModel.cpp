#include "meetingpage/sections/PersonAssignModel.h"

#include "meetingpage/sections/MeetingPeople.h"
#include "people/PeopleStore.h"

namespace tessarine {

PersonAssignModel::PersonAssignModel(QObject* parent) : QObject(parent) {}

void PersonAssignModel::setPeopleStore(PeopleStore* store) {
    if (store_ == store) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) connect(store_, &PeopleStore::peopleChanged, this, &PersonAssignModel::resultsChanged);
    emit resultsChanged();
}

void PersonAssignModel::setExcludedIds(const QStringList& ids) {
    if (excluded_ == ids) return;
    excluded_ = ids;
    emit resultsChanged();
}

void PersonAssignModel::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    emit resultsChanged();
}

QList<DetectedPerson> PersonAssignModel::resultPeople() const {
    if (!store_) return {};
    return MeetingPeople::assignResults(store_->people(), QSet<QString>(excluded_.begin(), excluded_.end()), query_);
}

QVariantList PersonAssignModel::results() const {
    QVariantList rows;
    for (const auto& p : resultPeople())
        rows << QVariantMap{{u"id"_qs, p.id}, {u"name"_qs, p.displayName}, {u"initials"_qs, p.initials()}};
    return rows;
}

QString PersonAssignModel::emptyText() const { return MeetingPeople::assignEmptyText(query_); }

QString PersonAssignModel::submitId() const {
    const auto picked = MeetingPeople::assignSubmit(resultPeople(), query_);
    return picked ? picked->id : QString();
}

}  // namespace tessarine
