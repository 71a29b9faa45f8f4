#include "meetingpage/sections/PersonAssignModel.h"

#include "meetingpage/sections/MeetingPeople.h"

namespace tessarine {

PersonAssignModel::PersonAssignModel(QObject* parent) : QObject(parent) {}

void PersonAssignModel::setPeople(MeetingPagePeople* store) {
    if (store_ == store)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_)
        connect(store_, &MeetingPagePeople::peopleChanged, this,
                &PersonAssignModel::resultsChanged);
    emit resultsChanged();
}

void PersonAssignModel::setExcludedIds(const QStringList& ids) {
    if (excluded_ == ids)
        return;
    excluded_ = ids;
    emit resultsChanged();
}

void PersonAssignModel::setQuery(const QString& query) {
    if (query_ == query)
        return;
    query_ = query;
    emit resultsChanged();
}

void PersonAssignModel::setDetailsRules(bool on) {
    if (detailsRules_ == on)
        return;
    detailsRules_ = on;
    emit resultsChanged();
}

QList<DetectedPerson> PersonAssignModel::resultPeople() const {
    if (!store_)
        return {};
    QSet<QString> excluded;
    for (const QString& id : excluded_)
        excluded.insert(detailsRules_ ? id.toLower() : id);
    return MeetingPeople::assignResults(
        store_->people(), excluded, query_,
        detailsRules_ ? MeetingPeople::detailsSearch : MeetingPeople::SearchRules{});
}

QVariantList PersonAssignModel::results() const {
    QVariantList rows;
    for (const auto& p : resultPeople())
        rows << QVariantMap{
            {u"id"_qs, p.id}, {u"name"_qs, p.displayName}, {u"initials"_qs, p.initials()}};
    return rows;
}

QString PersonAssignModel::emptyText() const {
    return detailsRules_ ? MeetingPeople::detailsEmptyText(query_)
                         : MeetingPeople::assignEmptyText(query_);
}

QString PersonAssignModel::submitId() const {
    const auto picked = MeetingPeople::assignSubmit(resultPeople(), query_);
    return picked ? picked->id : QString();
}

}  // namespace tessarine

#include "moc_PersonAssignModel.cpp"
