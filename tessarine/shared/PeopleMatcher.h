#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "shared/Person.h"

namespace tessarine {

struct Meeting;

// Which of the user's people took part in a meeting, by e-mail address only: names are never
// compared, and group mailboxes (team lists, announcement and no-reply senders) never match.
// The same rules decide what counts as an e-mail address wherever a person is added. Pure
// functions, safe on any thread.
namespace PeopleMatcher {

// No blank, at least one "@", and exactly two non-empty parts around the at signs of which the
// second holds a dot. Empty parts are dropped, so "a@@b.io" and "@a@b.io" still count.
bool looksLikeEmail(const QString& text);

// The lower-cased address in an attendee or alias text: the part between the first "<" and
// the first ">" when that is an address, else the whole trimmed text when it is one.
std::optional<QString> emailKey(const QString& text);

// The part before the first "@" holds a group marker ("team", "-all", "noreply", ...).
bool isGroupAddress(const QString& address);

// The persons whose id or alias address equals an attendee's address, each once, in no
// defined order. When two persons claim one address the later in `people` holds it.
QList<DetectedPerson> matchAttendees(const QStringList& attendees,
                                     const QList<DetectedPerson>& people);

// The matches of the meeting's attendees followed by the addresses added to it by hand.
QList<DetectedPerson> matchMeeting(const Meeting& meeting, const QList<DetectedPerson>& people);

}  // namespace PeopleMatcher

}  // namespace tessarine
