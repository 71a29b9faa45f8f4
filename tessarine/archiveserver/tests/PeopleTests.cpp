/*
 * Checks how people are put together from the attendees, manual addresses and named voices of
 * saved meetings, and how list_people and get_person report them. A person with an address has it
 * in lower case as id; one known by name alone has "name:" and the name in lower case. Meetings
 * are read from the newest back, which decides both the displayed name and which entries are
 * joined, so the dates in the setup matter as much as the texts.
 */
#include <gtest/gtest.h>

#include "ArchiveFixture.h"

using namespace tessarine;
using namespace tessarine::archivetest;

namespace {

// An unknown id gives an empty object, whose values read as 0 or empty text. A check that a key is
// absent thus needs another one showing that the row exists.
QJsonObject personRow(const QJsonObject& list, const QString& id) {
    for (const QJsonValue& p : list.value(u"people").toArray()) {
        if (p.toObject().value(u"id").toString() == id)
            return p.toObject();
    }
    return {};
}

}  // namespace

TEST(People, DerivedFromAttendeesManualAddressesAndVoices) {
    tessarine::testing::TempDataRoot root;
    Meeting newest = meeting(QStringLiteral("newest"), at(2026, 8, 3));
    // The mixed-case address becomes a lower-case id, the blanks around the second entry are
    // trimmed, and the entry of blanks makes no person.
    newest.attendees = QStringList{QStringLiteral("Dana Lee <Dana@Example.com>"),
                                   QStringLiteral("  team@example.com "), QStringLiteral("Priya"),
                                   QStringLiteral("   ")};
    // The voice "dana lee" joins the attendee of that name whatever the case, "Omar" becomes a
    // person without an address, and the empty name is skipped.
    newest.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("dana lee")},
                                                 {QStringLiteral("S2"), QStringLiteral("Omar")},
                                                 {QStringLiteral("S3"), QString()}};
    save(newest);
    Meeting middle = meeting(QStringLiteral("middle"), at(2026, 8, 2));
    // "PRIYA" joins "Priya" of the newer meeting, and empty brackets leave Sam with a name and no
    // address.
    middle.attendees = QStringList{QStringLiteral("dana@example.com"), QStringLiteral("PRIYA"),
                                   QStringLiteral("Sam <>")};
    middle.manualPersonEmails = QStringList{QStringLiteral("kim@example.com")};
    save(middle);
    Meeting oldest = meeting(QStringLiteral("oldest"), at(2026, 8, 1));
    oldest.attendees = QStringList{QStringLiteral("Omar Haddad <omar@example.com>")};
    save(oldest);

    const QJsonObject list = call(QStringLiteral("list_people"));
    // Four have addresses (dana, team, kim, omar) and three have names alone (priya, omar, sam).
    EXPECT_EQ(list.value(u"total").toInt(), 7);
    const QJsonObject dana = personRow(list, QStringLiteral("dana@example.com"));
    // Dana counts 2, not 3: being both attendee and voice of the newest meeting counts once. The
    // name comes from that meeting, as the older one holds the bare address.
    EXPECT_EQ(dana,
              (QJsonObject{{QStringLiteral("id"), QStringLiteral("dana@example.com")},
                           {QStringLiteral("name"), QStringLiteral("Dana Lee")},
                           {QStringLiteral("email"), QStringLiteral("dana@example.com")},
                           {QStringLiteral("meeting_count"), 2},
                           {QStringLiteral("has_notes"), false},
                           {QStringLiteral("last_met"), QStringLiteral("2026-08-03T12:00:00Z")}}));
    // With no name beside the address, the part before the at sign is used.
    EXPECT_EQ(personRow(list, QStringLiteral("team@example.com")).value(u"name").toString(),
              u"team");
    EXPECT_EQ(personRow(list, QStringLiteral("name:priya")).value(u"meeting_count").toInt(), 2);
    EXPECT_FALSE(personRow(list, QStringLiteral("name:priya")).contains(u"email"));
    EXPECT_EQ(personRow(list, QStringLiteral("name:sam")).value(u"name").toString(), u"Sam");
    EXPECT_EQ(personRow(list, QStringLiteral("kim@example.com")).value(u"last_met").toString(),
              u"2026-08-02T12:00:00Z");
    // The voice "Omar" came first (newest meeting) and stays apart from the attendee of an older
    // one.
    EXPECT_EQ(personRow(list, QStringLiteral("name:omar")).value(u"meeting_count").toInt(), 1);
    EXPECT_EQ(personRow(list, QStringLiteral("omar@example.com")).value(u"name").toString(),
              u"Omar Haddad");
    // Most recently met first.
    EXPECT_EQ(list.value(u"people").toArray().last().toObject().value(u"id").toString(),
              u"omar@example.com");

    const auto ids = [](const QJsonObject& args) {
        return strings(call(QStringLiteral("list_people"), args).value(u"people").toArray(), u"id");
    };
    // Both Omars match, the voice and the attendee.
    EXPECT_EQ(ids({{QStringLiteral("query"), QStringLiteral("OMAR")}}).size(), 2);
    // The query is matched against addresses as well as names.
    EXPECT_EQ(ids({{QStringLiteral("query"), QStringLiteral("example.com")}}).size(), 4);
    // The query is not trimmed: "dana " is found inside "Dana Lee", while "priya " is not, since
    // nothing follows that name.
    EXPECT_EQ(ids({{QStringLiteral("query"), QStringLiteral("dana ")}}),
              QStringList{"dana@example.com"});
    EXPECT_EQ(ids({{QStringLiteral("query"), QStringLiteral("priya ")}}), QStringList());
    // A limit of 0 is raised to 1.
    EXPECT_EQ(ids({{QStringLiteral("limit"), 0}}).size(), 1);
    // A query that is not text is ignored, so the seven people come back.
    EXPECT_EQ(ids({{QStringLiteral("limit"), 1000}, {QStringLiteral("query"), 5}}).size(), 7);
}

TEST(People, GetPerson) {
    tessarine::testing::TempDataRoot root;
    Meeting a = meeting(QStringLiteral("a"), at(2026, 8, 1));
    a.attendees = QStringList{QStringLiteral("Dana Lee <dana@example.com>")};
    save(a);
    Meeting b = meeting(QStringLiteral("b"), at(2026, 8, 5));
    b.attendees = QStringList{QStringLiteral("dana@example.com"), QStringLiteral("Danaë Roux")};
    save(b);

    // Unlike the list query, the id is trimmed before it is compared, and its case is ignored.
    const QJsonObject dana = call(QStringLiteral("get_person"),
                                  {{QStringLiteral("id"), QStringLiteral(" DANA@EXAMPLE.COM ")}});
    EXPECT_EQ(dana.value(u"name").toString(), u"dana");  // named by the newest meeting's text
    EXPECT_EQ(strings(dana.value(u"meetings").toArray(), u"title"), (QStringList{"b", "a"}));
    EXPECT_EQ(dana.value(u"meetings").toArray().at(0).toObject().keys(),
              (QStringList{"date", "id", "title"}));
    // Both keys are left out when there are no notes, not sent empty.
    EXPECT_FALSE(dana.contains(u"notes") || dana.contains(u"notes_summary"));
    // A name works without its "name:" prefix, and the reply carries the full id.
    EXPECT_EQ(
        call(QStringLiteral("get_person"), {{QStringLiteral("id"), QStringLiteral("danaë roux")}})
            .value(u"id")
            .toString(),
        u"name:danaë roux");
    // Part of a name is enough to find the person.
    EXPECT_EQ(call(QStringLiteral("get_person"), {{QStringLiteral("id"), QStringLiteral("Roux")}})
                  .value(u"name")
                  .toString(),
              u"Danaë Roux");
    EXPECT_EQ(call(QStringLiteral("get_person"), {{QStringLiteral("id"), QStringLiteral(" \n")}})
                  .value(u"error")
                  .toString(),
              u"a person id or name is required");
    // The error quotes the text trimmed but with its case kept.
    EXPECT_EQ(
        call(QStringLiteral("get_person"), {{QStringLiteral("id"), QStringLiteral("  Zed Q ")}})
            .value(u"error")
            .toString(),
        u"no person matching \"Zed Q\" in the archive; try list_people");
}

TEST(People, AddressesAreRecognisedAsPeopleMatchingReadsThem) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("m"), at(2026, 8, 1));
    m.attendees = QStringList{
        QStringLiteral("ann@@example.com"),              // a doubled at sign still counts
        QStringLiteral("Bo Berg <\tBO@example.com >"),   // blanks inside the brackets are trimmed
        QStringLiteral("Cy > <cy@example.com"),          // brackets in the wrong order: no address
        QStringLiteral("Di <not an address> di@x.org"),  // neither part is an address
        QStringLiteral("eve\t@example.com"),             // a tab is no blank
    };
    save(m);
    // Each entry is written as id=name, so one comparison covers both how an address was
    // recognised and what is displayed.
    QStringList ids;
    for (const QJsonValue& p : call(QStringLiteral("list_people")).value(u"people").toArray()) {
        ids.append(p.toObject().value(u"id").toString() + u'=' +
                   p.toObject().value(u"name").toString());
    }
    // The five share one meeting and so one last_met; sorting keeps their order in the reply out
    // of the test.
    ids.sort();
    // Bo's id is the trimmed address, yet the name remains the whole attendee text, brackets
    // included. Ann's name stops at the first at sign, and eve keeps her tab in both id and name.
    EXPECT_EQ(ids, (QStringList{
                       "ann@@example.com=ann", "bo@example.com=Bo Berg <\tBO@example.com >",
                       "eve\t@example.com=eve\t", "name:cy > <cy@example.com=Cy > <cy@example.com",
                       "name:di <not an address> di@x.org=Di <not an address> di@x.org"}));
}
