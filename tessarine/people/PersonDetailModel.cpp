/*
 * Holds a copy of one person and the rows of that person's meetings, and answers the page's
 * properties from them. A changed source, a new id or refreshNow leads to rebuild, which looks the
 * person up, matches the meetings and emits one signal for all of it. rebindSource swaps the
 * sources, so that only the current one stays connected to rebuild.
 */
#include "people/PersonDetailModel.h"

#include <algorithm>

#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "people/SourceBinding.h"

namespace tessarine {

PersonDetailModel::PersonDetailModel(QObject* parent) : QObject(parent) {}

// Setting the same store again does nothing. A null store drops the old connection, and rebuild
// then empties the page.
void PersonDetailModel::setStore(PeopleStore* store) {
    if (!rebindSource(store_, store, this, &PeopleStore::peopleChanged,
                      &PersonDetailModel::rebuild))
        return;
    emit storeChanged();
    rebuild();
}

void PersonDetailModel::setMeetingArchive(PersonMeetings* archive) {
    if (!rebindSource(meetingArchive_, archive, this, &PersonMeetings::meetingsChanged,
                      &PersonDetailModel::rebuild))
        return;
    emit meetingArchiveChanged();
    rebuild();
}

void PersonDetailModel::setPersonId(const QString& id) {
    if (id == personId_)
        return;
    personId_ = id;
    emit personIdChanged();
    rebuild();
}

QString PersonDetailModel::summary() const {
    return person_ && person_->enrichedInsights ? person_->enrichedInsights->summary : QString();
}

QString PersonDetailModel::insightsMarkdown() const {
    return person_ && person_->enrichedInsights ? person_->enrichedInsights->insightsMarkdown
                                                : QString();
}

// Works out the relative time on each read, but bindings read again only after `changed`; that is
// why refreshNow exists.
QString PersonDetailModel::analysisLine() const {
    if (!person_ || !person_->enrichedInsights)
        return {};
    return analysisLine(*person_->enrichedInsights,
                        clock ? clock() : QDateTime::currentDateTimeUtc());
}

QString PersonDetailModel::analysisLine(const EnrichedPersonInsights& insights,
                                        const QDateTime& now) {
    const QString dot = QStringLiteral(" \u00B7 ");
    return QStringLiteral("Analyzed ") + DateText::shortRelative(insights.lastAnalyzedAt, now) +
           dot + u'v' + QString::number(insights.version) + dot +
           meetingCountText(insights.analyzedMeetingCount);
}

QList<Meeting> PersonDetailModel::linkedMeetings(const QList<Meeting>& meetings,
                                                 const QSet<QUuid>& ids) {
    QList<Meeting> linked;
    for (const Meeting& m : meetings)
        if (ids.contains(m.id))
            linked.append(m);
    std::stable_sort(linked.begin(), linked.end(),
                     [](const Meeting& a, const Meeting& b) { return a.createdAt > b.createdAt; });
    return linked;
}

void PersonDetailModel::rebuild() {
    // Without a store or a listed person this is empty, and the meetings then stay cleared too.
    person_ = store_ ? store_->findPerson(personId_) : std::nullopt;
    meetings_.clear();
    if (person_ && meetingArchive_) {
        for (const Meeting& m : linkedMeetings(meetingArchive_->meetings(), person_->meetingIds)) {
            meetings_.append(
                QVariantMap{{QStringLiteral("id"), json::uuidString(m.id)},
                            {QStringLiteral("title"), m.title},
                            {QStringLiteral("date"), DateText::abbreviatedDate(m.createdAt)}});
        }
    }
    // Sent even when person and meetings are the same, since the relative time may have moved on.
    emit changed();
}

}  // namespace tessarine

#include "moc_PersonDetailModel.cpp"
