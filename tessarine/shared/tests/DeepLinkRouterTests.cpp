#include <gtest/gtest.h>

#include "shared/DeepLinkRouter.h"

namespace tessarine {
namespace {

using Kind = DeepLinkDestination::Kind;

// Upper case and without braces. kUuid is built from it and so has to stay below it, because
// constants of one source file are initialised in the order they are written.
const QString kId = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const QUuid kUuid = QUuid::fromString(kId);

// Makes the outcome readable in a failure message. The kind appears as its enum number, and a link
// that gave no destination prints as "none".
std::string describe(const std::optional<DeepLinkDestination>& d) {
    if (!d)
        return "none";
    return std::to_string(int(d->kind())) + " " + d->id().toString().toStdString() + " " +
           d->personKey().toStdString();
}

// A known host with an unusable id falls back to its list page: meeting/not-a-uuid gives Meetings.
// An unknown host gives nothing, even with a good id. Roleplay needs both a known second segment
// and an id, otherwise it opens the Roleplay page, and chat without an id goes to Home.
TEST(DeepLinkRouter, ParsesEveryRouteAndFallsBackToTheListPage) {
    const auto item = DeepLinkDestination::item;
    const auto page = DeepLinkDestination::page;
    const std::string id = kId.toStdString();
    // The same id in lower case must lead to the same item, so ids are compared as values and not
    // as text.
    const std::string lower = kId.toLower().toStdString();
    const std::vector<std::pair<std::string, std::optional<DeepLinkDestination>>> cases{
        {"tessarine://home", page(Kind::Home)},
        {"tessarine://main", std::nullopt},
        {"tessarine://meeting/" + id, item(Kind::Meeting, kUuid)},
        {"tessarine://meetings/" + lower, item(Kind::Meeting, kUuid)},
        {"tessarine://MEETINGS/" + id, item(Kind::Meeting, kUuid)},
        {"tessarine://meeting/not-a-uuid", page(Kind::Meetings)},
        {"tessarine://meeting/{" + id + "}", page(Kind::Meetings)},
        {"tessarine://meetings", page(Kind::Meetings)},
        {"tessarine://meetings//" + id + "/extra?x=1#frag", item(Kind::Meeting, kUuid)},
        {"tessarine://insight/" + id, item(Kind::Insight, kUuid)},
        {"tessarine://insights/x", page(Kind::Insights)},
        {"tessarine://people/ada", page(Kind::People)},
        {"tessarine://person/ada%40example.com", DeepLinkDestination::person("ada@example.com")},
        {"tessarine://person/J%C3%BCrgen", DeepLinkDestination::person("J\u00fcrgen")},
        {"tessarine://person/bad%zzkey", DeepLinkDestination::person("bad%zzkey")},
        {"tessarine://person/half%C3", DeepLinkDestination::person("half%C3")},
        {"tessarine://person", page(Kind::People)},
        {"tessarine://job/" + id, item(Kind::Job, kUuid)},
        {"tessarine://jobs", page(Kind::Jobs)},
        {"tessarine://feedback/" + id, item(Kind::Feedback360Cycle, kUuid)},
        {"tessarine://feedback", page(Kind::Feedback360)},
        {"tessarine://roleplay/session/" + id, item(Kind::RoleplaySession, kUuid)},
        {"tessarine://roleplay/scenario/" + id, item(Kind::RoleplayScenario, kUuid)},
        {"tessarine://roleplay/session", page(Kind::Roleplay)},
        {"tessarine://roleplay/other/" + id, page(Kind::Roleplay)},
        {"tessarine://roleplay/scenario/nope", page(Kind::Roleplay)},
        {"tessarine://chat", page(Kind::Home)},
        {"tessarine://chat/" + id, item(Kind::Conversation, kUuid)},
        {"tessarine://conversation/" + id, item(Kind::Conversation, kUuid)},
        {"tessarine://about-me", page(Kind::AboutMe)},
        {"tessarine://about", page(Kind::AboutMe)},
        {"tessarine://aboutme", page(Kind::AboutMe)},
        {"tessarine://settings", page(Kind::Settings)},
        {"tessarine://somewhere/" + id, std::nullopt},
        {"tessarine://auth/callback?code=1", std::nullopt},
        // Hosts compare as written: an escape is no letter.
        {"tessarine://mee%74ings/" + id, std::nullopt},
        {"tessarine://user:pw@meeting:80/" + id, item(Kind::Meeting, kUuid)},
        {"TESSARINE://meeting/" + id, std::nullopt},
        {"https://meeting/" + id, std::nullopt},
        {"tessarine:meeting/" + id, std::nullopt},
        {"meeting/" + id, std::nullopt},
        {"", std::nullopt},
    };
    // A mismatch does not end the loop, so one run lists each link that is routed wrongly.
    for (const auto& [link, expected] : cases) {
        const auto parsed = DeepLinkRouter::parse(QString::fromStdString(link));
        EXPECT_EQ(parsed, expected) << link << " gave " << describe(parsed);
    }
}

TEST(DeepLinkRouter, TellsTheSignInCallbackApart) {
    // The host alone decides: it may be in any case, and neither a path nor a code is required.
    for (const char* link :
         {"tessarine://auth/callback", "tessarine://AUTH/callback?code=x", "tessarine://auth"})
        EXPECT_TRUE(DeepLinkRouter::isAuthCallback(QString::fromUtf8(link))) << link;
    // The scheme must match exactly, the two slashes must be there, and the host must be the whole
    // word, so authx does not count.
    for (const char* link :
         {"Tessarine://auth/callback", "tessarine:auth", "tessarine://authx", "https://auth/", ""})
        EXPECT_FALSE(DeepLinkRouter::isAuthCallback(QString::fromUtf8(link))) << link;
    // The same answers for links that arrive as URLs (chat chips).
    EXPECT_TRUE(DeepLinkRouter::isAuthCallback(QUrl(QStringLiteral("tessarine://auth/callback"))));
    // The QUrl overload has to agree with the text one, here with an upper-case id in the path.
    EXPECT_EQ(DeepLinkRouter::parse(QUrl(QStringLiteral("tessarine://meeting/") + kId)),
              DeepLinkDestination::item(Kind::Meeting, kUuid));
}

TEST(DeepLinkRouter, DestinationsAreEqualByPageAndItem) {
    EXPECT_EQ(DeepLinkDestination::item(Kind::Job, kUuid),
              DeepLinkDestination::item(Kind::Job, kUuid));
    EXPECT_NE(DeepLinkDestination::item(Kind::Job, kUuid),
              DeepLinkDestination::item(Kind::Insight, kUuid));
    // A fresh random id stands for another item of the same kind, so equality cannot rest on the
    // kind alone.
    EXPECT_NE(DeepLinkDestination::item(Kind::Job, kUuid),
              DeepLinkDestination::item(Kind::Job, QUuid::createUuid()));
    // Person destinations are told apart by their key, which is text and not a UUID.
    EXPECT_NE(DeepLinkDestination::person("a"), DeepLinkDestination::person("b"));
}

// Most kinds map to a selection that carries the same id or key. A conversation maps to the plain
// chat page, so its id is not part of the selection and has to be taken from the destination
// itself. Settings has no page here, and its empty result must be handled by whoever asks for the
// selection.
TEST(DeepLinkRouter, EachDestinationHasItsPageOfTheMainWindowButSettings) {
    const auto item = DeepLinkDestination::item;
    const auto page = DeepLinkDestination::page;
    const std::vector<std::pair<DeepLinkDestination, std::optional<SidebarSelection>>> cases{
        {item(Kind::Meeting, kUuid), SidebarSelection::meeting(kUuid)},
        {item(Kind::Insight, kUuid), SidebarSelection::insight(kUuid)},
        {DeepLinkDestination::person("ada@example.com"),
         SidebarSelection::person("ada@example.com")},
        {item(Kind::Job, kUuid), SidebarSelection::job(kUuid)},
        {item(Kind::Feedback360Cycle, kUuid), SidebarSelection::feedback360Cycle(kUuid)},
        {item(Kind::RoleplaySession, kUuid), SidebarSelection::roleplaySession(kUuid)},
        {item(Kind::RoleplayScenario, kUuid), SidebarSelection::roleplayScenario(kUuid)},
        {item(Kind::Conversation, kUuid), SidebarSelection::chat()},
        {page(Kind::Home), SidebarSelection::home()},
        {page(Kind::Meetings), SidebarSelection::meetings()},
        {page(Kind::Insights), SidebarSelection::insights()},
        {page(Kind::People), SidebarSelection::people()},
        {page(Kind::Jobs), SidebarSelection::jobs()},
        {page(Kind::Feedback360), SidebarSelection::feedback360()},
        {page(Kind::Roleplay), SidebarSelection::roleplay()},
        {page(Kind::AboutMe), SidebarSelection::aboutMe()},
        {page(Kind::Settings), std::nullopt},
    };
    // The kind's number is added to the message because the destination has no link text to show.
    for (const auto& [destination, selection] : cases)
        EXPECT_EQ(destination.sidebarSelection(), selection) << int(destination.kind());
}

}  // namespace
}  // namespace tessarine
