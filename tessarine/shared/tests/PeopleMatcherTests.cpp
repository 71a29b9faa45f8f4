/*
 * Checks how meeting attendees are matched to known people through e-mail addresses. An attendee's
 * text is reduced to a lower-case key by emailKey, group mailboxes are set aside, and what remains
 * is looked up among the keys taken from the ids and aliases of the people. The tests go from the
 * single key, through lists of attendees, to a whole meeting.
 */
#include <gtest/gtest.h>

#include "shared/Meeting.h"
#include "shared/PeopleMatcher.h"

namespace tessarine {
namespace {

DetectedPerson person(const QString& id, const QStringList& aliases = {}) {
    DetectedPerson p;
    p.id = id;
    p.displayName = id;
    p.aliases = aliases;
    return p;
}

QStringList ids(const QList<DetectedPerson>& people) {
    QStringList out;
    for (const DetectedPerson& p : people)
        out.append(p.id);
    out.sort();
    return out;
}

TEST(PeopleMatcher, EmailKeyReadsTheBracketedOrBareAddress) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"Ada Lovelace <Ada.Lovelace@Example.COM>", "ada.lovelace@example.com"},
        {"  ADA.LOVELACE@EXAMPLE.COM \n", "ada.lovelace@example.com"},
        {"Ada <\t ada@example.com >", "ada@example.com"},
        {"Ada Lovelace", std::nullopt},
        {"Ada <not an address>", std::nullopt},
        // ">" before the first "<": the brackets are ignored and the whole text has a blank.
        {"x> Ada <ada@example.com>", std::nullopt},
        {"ada@example", std::nullopt},
        {"ada@@example.com", "ada@@example.com"},
        {"@ada@example.com", "@ada@example.com"},
        {"a@b@c.io", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(PeopleMatcher::emailKey(text), key) << text.toStdString();
}

TEST(PeopleMatcher, GroupMarkersCountAnywhereBeforeTheAt) {
    // The markers are found inside longer words too: "steamboat" counts because it contains
    // "team". Upper case makes no difference.
    for (const char* address : {"team@x.io", "eng-leads@x.io", "no-reply@x.io", "steamboat@x.io",
                                "All-Hands@x.io", "NoReply@x.io"})
        EXPECT_TRUE(PeopleMatcher::isGroupAddress(address)) << address;
    // A marker after the at sign doesn't count, and neither does text with no at sign at all.
    for (const char* address : {"ada@team.io", "ada@x.io", "team"})
        EXPECT_FALSE(PeopleMatcher::isGroupAddress(address)) << address;
}

TEST(PeopleMatcher, MatchesByAddressOnlyAndNeverGroupMailboxes) {
    const QList<DetectedPerson> people{
        person("ada@example.com", {"Ada Lovelace"}),
        person("team@example.com"),
        person("Grace@Example.com", {"Grace Hopper <grace.h@navy.mil>"}),
    };
    // The first attendee equals an alias of Ada but holds no address, so the name alone gives
    // nothing. The second equals a person's id exactly and is still left out, being a group
    // mailbox.
    EXPECT_EQ(
        ids(PeopleMatcher::matchAttendees({"Ada Lovelace", "Team <team@example.com>"}, people)),
        QStringList());
    // Two texts lead to Ada and two to Grace, one by her id in another case and one by the address
    // inside her alias, yet both people come back once. The blank text and the unknown address are
    // passed over without an error.
    EXPECT_EQ(ids(PeopleMatcher::matchAttendees(
                  {"Ada <ADA@example.com>", "ada@example.com", "grace@example.com",
                   "G <grace.h@navy.mil>", "  ", "nobody@example.com"},
                  people)),
              (QStringList{"Grace@Example.com", "ada@example.com"}));
    EXPECT_TRUE(PeopleMatcher::matchAttendees({}, people).isEmpty());
    EXPECT_TRUE(PeopleMatcher::matchAttendees({"ada@example.com"}, {}).isEmpty());
}

TEST(PeopleMatcher, ALaterPersonClaimingAnAddressTakesItOver) {
    // The order of the list decides: the second person's alias replaces the first person's own id
    // as owner of the key.
    const QList<DetectedPerson> people{person("ada@example.com"),
                                       person("impostor@example.com", {"ada@example.com"})};
    EXPECT_EQ(ids(PeopleMatcher::matchAttendees({"ada@example.com"}, people)),
              QStringList{"impostor@example.com"});
}

TEST(PeopleMatcher, AMeetingMatchesItsAttendeesAndHandAddedAddresses) {
    const QList<DetectedPerson> people{person("ada@example.com"), person("grace@example.com")};
    Meeting meeting;
    // The attendees are still unset here, so the hand-added address has to be enough by itself.
    meeting.manualPersonEmails = QStringList{"ada@example.com"};
    EXPECT_EQ(ids(PeopleMatcher::matchMeeting(meeting, people)), QStringList{"ada@example.com"});
    meeting.attendees = QStringList{"Grace <grace@example.com>"};
    EXPECT_EQ(ids(PeopleMatcher::matchMeeting(meeting, people)),
              (QStringList{"ada@example.com", "grace@example.com"}));
    EXPECT_TRUE(PeopleMatcher::matchMeeting(Meeting{}, people).isEmpty());
}

}  // namespace
}  // namespace tessarine
