/*
 * Derives the people of the archive from its meetings and answers queries about them. Nothing here
 * stores people: a PeopleBuilder walks the meetings in list order and merges attendees, manually
 * added entries and speaker names into one list, each person holding the ids of their meetings.
 * The ranking, the listing and the single lookup all work on that list. Because loadArchive gives
 * meetings newest first, a meeting's position doubles as its recency.
 */
#include <QHash>
#include <functional>
#include <numeric>

#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "shared/PeopleMatcher.h"

namespace tessarine::MCPServer {

namespace {

// Collects people in order of first appearance. `index_` maps a key, either an email or a
// lowercased name, to a position in `people_`; positions stay valid when the list grows, where
// pointers might not. Entries are never removed or reordered while building.
class PeopleBuilder {
public:
    void addMeeting(const Meeting& m) {
        QStringList texts = m.attendees.value_or(QStringList());
        texts += m.manualPersonEmails.value_or(QStringList());
        for (const QString& raw : texts) {
            const QString text = raw.trimmed();
            if (text.isEmpty())
                continue;
            const auto email = PeopleMatcher::emailKey(text);
            QString key, id, name;
            // The whole text is an address, so the part before the `@` serves as the name.
            if (email && text.toLower() == *email) {
                key = id = *email;
                name = email->left(email->indexOf(u'@'));
            } else if (email) {
                // Text around an address: the email identifies the person, and what remains after
                // removing the bracketed address is the name. Different spellings of the name thus
                // still meet under one key.
                key = id = *email;
                QString rest = text;
                rest.remove(u'<' + *email + u'>', Qt::CaseInsensitive);
                name = trimBlanks(rest);
            } else {
                QString rest = text;
                rest.remove(QStringLiteral("<>"));
                name = trimBlanks(rest);
                // Without an email the lowercased name is the key, and the public id gets a prefix
                // that sets it apart from email ids: `Guest` has key `guest` and id `name:guest`.
                key = name.toLower();
                id = QStringLiteral("name:") + key;
            }
            person(key, id, name, email).meetingIds.insert(m.id);
        }
        if (!m.speakerNames)
            return;
        for (const QString& voice : *m.speakerNames) {
            if (voice.isEmpty())
                continue;
            const QString lower = voice.toLower();
            // A voice has only a name, so it is matched by name to someone already collected.
            // Attendees are added first so that this meeting's own are among the candidates. If
            // the first match has an email, the meeting is credited there, since that person is
            // indexed by email and a lookup by name would create a second entry. Otherwise
            // person() finds or creates the entry under the name.
            const auto same =
                std::find_if(people_.begin(), people_.end(),
                             [&](const ArchivePerson& p) { return p.name.toLower() == lower; });
            if (same != people_.end() && same->email) {
                same->meetingIds.insert(m.id);
                continue;
            }
            person(lower, QStringLiteral("name:") + lower, voice, std::nullopt)
                .meetingIds.insert(m.id);
        }
    }

    // Empties the builder's list but leaves `index_` filled, so the builder must not be used
    // afterwards.
    QList<ArchivePerson> take() { return std::move(people_); }

private:
    // The person under `key`, created with the given identity when new; never renamed.
    ArchivePerson& person(const QString& key, const QString& id, const QString& name,
                          const std::optional<QString>& email) {
        // The returned reference points into `people_` and holds only until the next append, so
        // callers use it at once.
        const auto it = index_.constFind(key);
        if (it != index_.constEnd())
            return people_[*it];
        // The size before the append is the position the new person will get.
        index_.insert(key, people_.size());
        people_.append(ArchivePerson{id, name, email, false, std::nullopt, std::nullopt, {}});
        return people_.back();
    }

    QList<ArchivePerson> people_;
    QHash<QString, qsizetype> index_;
};

// The position, in the newest-first list, of the first meeting of each person.
QList<qsizetype> lastMetPositions(const QList<ArchivePerson>& people,
                                  const QList<ArchiveMeeting>& meetings) {
    // Filled from oldest to newest, so if an id occurs twice the newest position overwrites the
    // older one.
    QHash<QUuid, qsizetype> position;
    for (qsizetype i = meetings.size() - 1; i >= 0; --i)
        position.insert(meetings[i].meeting.id, i);
    QList<qsizetype> out;
    for (const ArchivePerson& p : people) {
        // The list size stands for "no meeting found". It is past every real position, so it loses
        // each min() and later sorts last.
        qsizetype best = meetings.size();
        for (const QUuid& id : p.meetingIds)
            best = std::min(best, position.value(id, meetings.size()));
        out.append(best);
    }
    return out;
}

}  // namespace

QList<ArchivePerson> archivePeople(const QList<ArchiveMeeting>& meetings) {
    PeopleBuilder builder;
    for (const ArchiveMeeting& m : meetings)
        builder.addMeeting(m.meeting);
    return builder.take();
}

QJsonArray topParticipants(const QList<ArchivePerson>& people) {
    // Pointers into `people`, used only within this call; the names are copied into the JSON, so a
    // temporary list may be passed.
    QList<const ArchivePerson*> order;
    for (const ArchivePerson& p : people) {
        if (!p.meetingIds.isEmpty())
            order.append(&p);
    }
    // Stable, so people with equal counts keep their order of first appearance, which also decides
    // who makes the top five.
    std::stable_sort(order.begin(), order.end(),
                     [](const ArchivePerson* a, const ArchivePerson* b) {
                         return a->meetingIds.size() > b->meetingIds.size();
                     });
    QJsonArray top;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, order.size()); ++i) {
        top.append(
            QJsonObject{{QStringLiteral("name"), order[i]->name},
                        {QStringLiteral("meeting_count"), qint64(order[i]->meetingIds.size())}});
    }
    return top;
}

QJsonObject listPeople(const QJsonObject& arguments) {
    const QList<ArchiveMeeting> meetings = loadArchive();
    QList<ArchivePerson> people = archivePeople(meetings);
    const QString query = json::string(arguments, u"query").value_or(QString()).toLower();
    if (!query.isEmpty()) {
        people.removeIf([&](const ArchivePerson& p) {
            return !p.name.toLower().contains(query) && !(p.email && p.email->contains(query));
        });
    }
    // Must follow the filter: `lastMet` runs parallel to `people`, and removing entries afterwards
    // would shift the two apart.
    const QList<qsizetype> lastMet = lastMetPositions(people, meetings);
    // Sorts indices rather than people, so each index still reaches both lists. A smaller position
    // is a more recent meeting.
    QList<qsizetype> order(people.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return lastMet[a] < lastMet[b]; });

    const qint64 limit = limitArgument(arguments, 50, 200);
    QJsonArray rows;
    for (qsizetype i = 0; i < std::min<qsizetype>(limit, order.size()); ++i) {
        const ArchivePerson& p = people[order[i]];
        QJsonObject row{{QStringLiteral("id"), p.id},
                        {QStringLiteral("name"), p.name},
                        {QStringLiteral("meeting_count"), qint64(p.meetingIds.size())},
                        {QStringLiteral("has_notes"), p.hasNotes}};
        if (p.email)
            row.insert(QStringLiteral("email"), *p.email);
        // The "no meeting" value equals the list size and would index past the end.
        if (lastMet[order[i]] < meetings.size()) {
            row.insert(QStringLiteral("last_met"),
                       isoFormatter(meetings[lastMet[order[i]]].createdAt()));
        }
        rows.append(row);
    }
    // `total` counts everyone who matched, even when the limit cut the rows short.
    return QJsonObject{{QStringLiteral("people"), rows},
                       {QStringLiteral("total"), qint64(people.size())}};
}

QJsonObject getPerson(const QJsonObject& arguments) {
    const QString typed = json::string(arguments, u"id").value_or(QString()).trimmed();
    if (typed.isEmpty())
        throw ToolError(QStringLiteral("a person id or name is required"));
    const QString wanted = typed.toLower();
    const QList<ArchiveMeeting> meetings = loadArchive();
    const QList<ArchivePerson> people = archivePeople(meetings);

    // Ordered from strictest to loosest: id, email, full name, part of a name. Each pass scans
    // everyone before the next begins, so `sam` finds a later `Sam` ahead of an earlier `Samira`.
    const std::function<bool(const ArchivePerson&)> passes[] = {
        [&](const ArchivePerson& p) { return p.id.toLower() == wanted; },
        [&](const ArchivePerson& p) { return p.email && *p.email == wanted; },
        [&](const ArchivePerson& p) { return p.name.toLower() == wanted; },
        [&](const ArchivePerson& p) { return p.name.toLower().contains(wanted); },
    };
    // Points into `people`, which stays unchanged until the function returns.
    const ArchivePerson* found = nullptr;
    for (const auto& pass : passes) {
        const auto it = std::find_if(people.begin(), people.end(), pass);
        if (it != people.end()) {
            found = &*it;
            break;
        }
    }
    if (!found) {
        throw ToolError(QStringLiteral("no person matching \"%1\" in the archive; try list_people")
                            .arg(quotedArgument(typed)));
    }
    // Follows the archive's order, so the newest meeting comes first.
    QJsonArray history;
    for (const ArchiveMeeting& m : meetings) {
        if (!found->meetingIds.contains(m.meeting.id))
            continue;
        history.append(QJsonObject{{QStringLiteral("id"), json::uuidString(m.meeting.id)},
                                   {QStringLiteral("title"), m.meeting.title},
                                   {QStringLiteral("date"), isoFormatter(m.createdAt())}});
    }
    QJsonObject result{{QStringLiteral("id"), found->id},
                       {QStringLiteral("name"), found->name},
                       {QStringLiteral("meetings"), history}};
    if (found->email)
        result.insert(QStringLiteral("email"), *found->email);
    if (found->notesSummary)
        result.insert(QStringLiteral("notes_summary"), *found->notesSummary);
    if (found->notesMarkdown)
        result.insert(QStringLiteral("notes"), *found->notesMarkdown);
    return result;
}

}  // namespace tessarine::MCPServer
