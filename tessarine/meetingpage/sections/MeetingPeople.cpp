/*
 * Works out who is shown for a meeting and what the person pickers offer, as functions that keep
 * no state between calls. The result of matchedPeople() goes into otherAttendees(), which lists
 * the attendee texts those people do not cover. addingPerson() and removingPerson() return a new
 * list of hand-added addresses for the caller to save. Identity rests on the address that
 * PeopleMatcher::emailKey() finds in a text, and comparisons are made on lower-cased text, so that
 * spelling does not split one person in two.
 */
#include "meetingpage/sections/MeetingPeople.h"

#include <QObject>
#include <QRegularExpression>

#include <algorithm>

#include "foundation/Text.h"
#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"
#include "shared/PeopleMatcher.h"

namespace tessarine::MeetingPeople {

QSet<QString> removableIds(const Meeting& meeting) {
    QSet<QString> ids;
    for (const QString& e : meeting.manualPersonEmails.value_or(QStringList()))
        ids.insert(e.toLower());
    return ids;
}

QList<DetectedPerson> matchedPeople(const Meeting& meeting, const QList<DetectedPerson>& people) {
    QList<DetectedPerson> matched = PeopleMatcher::matchMeeting(meeting, people);
    std::sort(matched.begin(), matched.end(), [](const DetectedPerson& a, const DetectedPerson& b) {
        const QString an = a.displayName.toLower(), bn = b.displayName.toLower();
        // The id settles equal names: "Ann" and "ann" tie on the name, and without a second key
        // their chips could swap places between two calls.
        return an != bn ? an < bn : a.id < b.id;
    });
    return matched;
}

std::optional<QStringList> addingPerson(const std::optional<QStringList>& manual,
                                        const QString& personId, bool* refused) {
    // Cleared first, so that a caller can tell the two empty results apart: true means no address,
    // false means already listed.
    if (refused)
        *refused = false;
    const auto key = PeopleMatcher::emailKey(personId);
    if (!key) {
        if (refused)
            *refused = true;
        return std::nullopt;
    }
    QStringList list = manual.value_or(QStringList());
    for (const QString& e : list)
        if (e.toLower() == *key)
            return std::nullopt;
    // The key found in the id is stored, not the id as it was passed.
    list << *key;
    return list;
}

QStringList removingPerson(const std::optional<QStringList>& manual, const QString& personId) {
    const QString id = personId.toLower();
    QStringList kept;
    for (const QString& e : manual.value_or(QStringList()))
        if (e.toLower() != id)
            kept << e;
    return kept;
}

QStringList otherAttendees(const Meeting& meeting, const QList<DetectedPerson>& matched,
                           const MeetingAnalysis& analysis,
                           const std::optional<QString>& ownEmail) {
    QStringList source;
    // An attendee list that is present but empty counts as absent and lets the analysis document
    // speak.
    if (meeting.attendees && !meeting.attendees->isEmpty()) {
        source = *meeting.attendees;
    } else if (analysis.attendees) {
        for (const auto& a : *analysis.attendees)
            source << a.toString();
    }
    QSet<QString> known;
    for (const auto& p : matched) {
        known.insert(p.id.toLower());
        // Aliases can be names as well as addresses; those without an address are skipped, so a
        // bare name does not hide an attendee.
        for (const QString& alias : p.aliases)
            if (const auto key = PeopleMatcher::emailKey(alias))
                known.insert(key->toLower());
    }
    // Empty when the user's address is unknown; the comparison below then skips it.
    const QString own = ownEmail ? ownEmail->toLower() : QString();

    QStringList result;
    QSet<QString> seen;
    for (const QString& raw : source) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const auto key = PeopleMatcher::emailKey(entry);
        QString display;
        if (key) {
            const QString k = key->toLower();
            if (known.contains(k) || (!own.isEmpty() && k == own) ||
                PeopleMatcher::isGroupAddress(k))
                continue;
            display = k;
        } else {
            display = entry;
        }
        // Text before "<" is taken as the name, even when no address was found. For the left part
        // "Ann" with its quotes and a trailing space, six characters, from stops at 1 and to at 4,
        // so mid(1, 3) gives Ann. If nothing remains, the display chosen above stays.
        if (const qsizetype lt = entry.indexOf(u'<'); lt >= 0) {
            QString name = entry.left(lt);
            const auto strip = [](QChar c) { return c == u' ' || c == u'"' || c == u'\''; };
            qsizetype from = 0, to = name.size();
            while (from < to && strip(name[from]))
                ++from;
            while (to > from && strip(name[to - 1]))
                --to;
            name = name.mid(from, to - from);
            if (!name.isEmpty())
                display = name;
        }
        // Repeats are judged by address where there is one, so one mailbox under two names appears
        // once, under the first. Without an address the shown name decides.
        const QString repeatKey = key ? key->toLower() : display.toLower();
        if (seen.contains(repeatKey))
            continue;
        seen.insert(repeatKey);
        result << display;
    }
    return result;
}

QList<Job> linkableJobs(const QList<Job>& jobs) {
    QList<Job> out;
    for (const Job& j : jobs)
        if (j.status != JobStatus::Archived)
            out << j;
    return out;
}

QList<DetectedPerson> assignResults(const QList<DetectedPerson>& people,
                                    const QSet<QString>& excluded, const QString& query,
                                    SearchRules rules) {
    const QString needle = query.trimmed().toLower();
    QList<DetectedPerson> out;
    for (const auto& p : people) {
        // With excludedIgnoringCase only the person's id is lower-cased here, so the caller must
        // pass a set that is lower-cased already.
        if (excluded.contains(rules.excludedIgnoringCase ? p.id.toLower() : p.id) ||
            !PeopleMatcher::emailKey(p.id))
            continue;
        if (!needle.isEmpty()) {
            bool hit = p.displayName.toLower().contains(needle) || p.id.toLower().contains(needle);
            for (qsizetype i = 0; !hit && i < p.aliases.size(); ++i)
                hit = p.aliases[i].toLower().contains(needle);
            if (!hit)
                continue;
        }
        out << p;
    }
    // Sorting comes before the cut to the limit; otherwise a person named exactly like the query
    // could be dropped for standing late in the input. The stable sort leaves equal names in input
    // order.
    std::stable_sort(out.begin(), out.end(), [&](const DetectedPerson& a, const DetectedPerson& b) {
        const QString nameA = a.displayName.toLower();
        const QString nameB = b.displayName.toLower();
        if (rules.exactNameFirst && (nameA == needle) != (nameB == needle))
            return nameA == needle;
        return nameA < nameB;
    });
    if (out.size() > rules.limit)
        out.resize(rules.limit);
    return out;
}

std::optional<DetectedPerson> assignSubmit(const QList<DetectedPerson>& results,
                                           const QString& query) {
    const QString wanted = query.toLower();
    for (const auto& p : results)
        if (p.displayName.toLower() == wanted)
            return p;
    if (!results.isEmpty())
        return results.first();
    return std::nullopt;
}

QString assignEmptyText(const QString& query) {
    return query.isEmpty() ? QObject::tr("No more people to add") : QObject::tr("No matches");
}

QString detailsEmptyText(const QString& query) {
    // Trims spaces and tabs only. For "  Bo " from ends at 2 and to at 4, so the message quotes
    // "Bo"; a query of blanks alone makes them meet and counts as no query.
    qsizetype from = 0, to = query.size();
    while (from < to && (query.at(from) == u' ' || query.at(from) == u'\t'))
        ++from;
    while (to > from && (query.at(to - 1) == u' ' || query.at(to - 1) == u'\t'))
        --to;
    if (from == to)
        return QObject::tr("Everyone in People is already in this meeting.");
    return QObject::tr("No one in People matches \u201C%1\u201D.").arg(query.mid(from, to - from));
}

QString attendeeInitials(const QString& attendee) {
    static const QRegularExpression separators(QStringLiteral("[ .@]+"));
    const QStringList pieces = attendee.split(separators, Qt::SkipEmptyParts);
    QString out;
    // "ann.lee" gives "AL" and "Ann" gives "A"; a text of separators alone gives an empty string.
    // Whole graphemes are taken, so a letter with a combining accent is not cut apart.
    for (qsizetype i = 0; i < pieces.size() && i < 2; ++i)
        out += firstGraphemes(pieces[i], 1).toUpper();
    return out;
}

QString jobLabel(const Job& job) {
    const QString company = job.company.trimmed();
    return company.isEmpty() ? job.displayTitle() : company;
}

}  // namespace tessarine::MeetingPeople
