#include "shared/PeopleMatcher.h"

#include <QHash>

#include "foundation/Text.h"
#include "shared/Meeting.h"

namespace tessarine::PeopleMatcher {

bool looksLikeEmail(const QString& text) {
    if (text.contains(u' ') || !text.contains(u'@'))
        return false;
    const QStringList parts = text.split(u'@', Qt::SkipEmptyParts);
    return parts.size() == 2 && parts[1].contains(u'.');
}

std::optional<QString> emailKey(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const qsizetype open = trimmed.indexOf(u'<');
    const qsizetype close = trimmed.indexOf(u'>');
    if (open >= 0 && close > open) {
        const QString inner = trimBlanks(trimmed.mid(open + 1, close - open - 1));
        if (looksLikeEmail(inner))
            return inner.toLower();
    }
    if (looksLikeEmail(trimmed))
        return trimmed.toLower();
    return std::nullopt;
}

bool isGroupAddress(const QString& address) {
    static const QStringList markers{
        QStringLiteral("team"),          QStringLiteral("-all"),    QStringLiteral("all-"),
        QStringLiteral("-list"),         QStringLiteral("list-"),   QStringLiteral("everyone"),
        QStringLiteral("staff"),         QStringLiteral("group"),   QStringLiteral("leads"),
        QStringLiteral("-eng"),          QStringLiteral("eng-"),    QStringLiteral("announce"),
        QStringLiteral("notifications"), QStringLiteral("noreply"), QStringLiteral("no-reply")};
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return false;
    const QString local = address.left(at).toLower();
    return std::any_of(markers.begin(), markers.end(),
                       [&](const QString& marker) { return local.contains(marker); });
}

QList<DetectedPerson> matchAttendees(const QStringList& attendees,
                                     const QList<DetectedPerson>& people) {
    if (attendees.isEmpty() || people.isEmpty())
        return {};
    QHash<QString, qsizetype> byKey;
    for (qsizetype i = 0; i < people.size(); ++i) {
        // The id becomes a key without an address check, whereas an alias that is a plain name
        // yields no key and is skipped.
        byKey.insert(people[i].id.toLower(), i);
        for (const QString& alias : people[i].aliases) {
            if (const auto key = emailKey(alias))
                byKey.insert(*key, i);
        }
    }
    // One entry per person id, so two attendee texts of one person give it once; kept in the
    // order of first match so callers see the same list on every run.
    QList<DetectedPerson> out;
    QHash<QString, qsizetype> position;
    for (const QString& attendee : attendees) {
        const auto key = emailKey(attendee);
        // Group addresses are dropped before the lookup, so one never matches even when a person
        // lists it as an alias.
        if (!key || isGroupAddress(*key))
            continue;
        const auto found = byKey.constFind(*key);
        if (found == byKey.constEnd())
            continue;
        const DetectedPerson& person = people[*found];
        const auto seen = position.constFind(person.id);
        if (seen != position.constEnd()) {
            // Reached again for an id already in the result: the entry is overwritten in place, so
            // if `people` holds two entries with one id, the last one matched stays, at the first
            // one's position.
            out[*seen] = person;
        } else {
            position.insert(person.id, out.size());
            out.append(person);
        }
    }
    return out;
}

QList<DetectedPerson> matchMeeting(const Meeting& meeting, const QList<DetectedPerson>& people) {
    // An absent list counts as empty; with both empty the result is empty.
    return matchAttendees(meeting.attendees.value_or(QStringList()) +
                              meeting.manualPersonEmails.value_or(QStringList()),
                          people);
}

}  // namespace tessarine::PeopleMatcher
