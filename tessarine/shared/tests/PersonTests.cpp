/*
 * Checks the records kept about people: the values derived from a DetectedPerson, the decoding of
 * a backend row and its conversion into a person, the stored insights and demo edits, the bodies
 * sent to the backend, and the built-in example people. Rows start from baseRow and are changed by
 * one or a few keys, then pass through RemotePersonRow::fromJson, which may refuse them, and
 * toDetectedPerson, which is given the current time. Passing the time in lets the dates be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "foundation/Json.h"
#include "shared/Person.h"

namespace tessarine {
namespace {

// This is 2026-01-01T00:00:00Z, a whole second, so tests that care about fractions add their own
// milliseconds.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
const QString kMeetingA = QStringLiteral("11111111-1111-1111-1111-111111111111");
const QString kMeetingB = QStringLiteral("22222222-2222-2222-2222-222222222222");

// A row without the optional columns, which decodes as it stands. Tests add or remove keys on a
// fresh copy, so a refusal can be put down to the key they changed.
QJsonObject baseRow() {
    return {{"id", "AAAAAAAA-0000-0000-0000-000000000001"},
            {"user_id", "BBBBBBBB-0000-0000-0000-000000000002"},
            {"canonical_id", "Ada@Example.com"},
            {"display_name", "Ada Lovelace"}};
}

TEST(DetectedPerson, InitialsTakeTheFirstLettersOfTheFirstTwoLetterRuns) {
    const std::pair<QString, QString> cases[] = {
        {"blue harbor", "BH"},
        {"north-west wind", "NW"},
        {"north o'clock", "NO"},
        {"3M Group", "MG"},
        {"Solo", "S"},
        {"élan vital", "ÉV"},
        {"", ""},
        {"42 -- !", ""},
        {"  ada   byron lovelace", "AB"},
        // A decomposed accent stays with its letter.
        {QString::fromUtf8("e\xcc\x81lan vital"), QString::fromUtf8("E\xcc\x81V")},
    };
    for (const auto& [name, initials] : cases) {
        DetectedPerson p;
        p.displayName = name;
        EXPECT_EQ(p.initials(), initials) << name.toStdString();
    }
}

TEST(DetectedPerson, CountLabelIsSingularOnlyForOne) {
    DetectedPerson p;
    EXPECT_EQ(p.meetingCountLabel(), QStringLiteral("0 meetings"));
    p.meetingIds.insert(QUuid::createUuid());
    EXPECT_EQ(p.meetingCountLabel(), QStringLiteral("1 meeting"));
    p.meetingIds.insert(QUuid::createUuid());
    EXPECT_EQ(p.meetingCountLabel(), QStringLiteral("2 meetings"));
}

TEST(DetectedPerson, EqualityComparesAliasOrderButNotMeetingOrder) {
    DetectedPerson a;
    a.id = "ada@example.com";
    a.aliases = {"Ada", "ada@example.com"};
    // The ids are held in a set, so listing them the other way round makes the same value, while
    // the aliases are a list whose order counts.
    a.meetingIds = {*json::parseUuid(kMeetingA), *json::parseUuid(kMeetingB)};
    DetectedPerson b = a;
    b.meetingIds = {*json::parseUuid(kMeetingB), *json::parseUuid(kMeetingA)};
    EXPECT_EQ(a, b);
    b.aliases = {"ada@example.com", "Ada"};
    EXPECT_NE(a, b);
}

TEST(RemotePersonRow, NotesThatTrimToNothingGiveNoInsightsWhateverTheSummarySays) {
    // Undefined stands for a row that lacks the key altogether; the other three values are put
    // into the row.
    for (const QJsonValue& notes : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null),
                                    QJsonValue(""), QJsonValue(" \n\t \n")}) {
        QJsonObject row = baseRow();
        if (!notes.isUndefined())
            row.insert("insights_markdown", notes);
        // A summary and a version are present on purpose: they must not bring insights into being
        // when the notes are blank.
        row.insert("summary", "Sharp.");
        row.insert("version", 4);
        const auto decoded = RemotePersonRow::fromJson(row);
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->toDetectedPerson(kNow).enrichedInsights);
    }
}

TEST(RemotePersonRow, ConvertsTrimmedNotesDistinctMeetingsAndKeepsIdAsStored) {
    QJsonObject row = baseRow();
    row.insert("insights_markdown", "\n  Notes\n");
    row.insert("summary", "  untrimmed ");
    // One meeting listed twice: the ids become a set, so both the person's meeting count and the
    // analyzed count below are 1, not 2.
    row.insert("analyzed_meeting_ids", QJsonArray{kMeetingA, kMeetingA.toLower()});
    row.insert("aliases", QJsonArray{"Ada", "ada@example.com"});
    // The microseconds are cut to milliseconds, .123456 becoming 123 ms. This one time then serves
    // as the analysis time and as both the first and the last time seen.
    row.insert("last_analyzed_at", "2025-03-01T09:30:00.123456+00:00");
    const auto decoded = RemotePersonRow::fromJson(row);
    ASSERT_TRUE(decoded);
    const DetectedPerson p = decoded->toDetectedPerson(kNow);
    EXPECT_EQ(p.id, QStringLiteral("Ada@Example.com")) << "not lower-cased again";
    EXPECT_EQ(p.meetingCount(), 1);
    EXPECT_EQ(p.aliases, (QStringList{"Ada", "ada@example.com"}));
    ASSERT_TRUE(p.enrichedInsights);
    // Only the notes are trimmed; the summary keeps its blanks.
    EXPECT_EQ(p.enrichedInsights->insightsMarkdown, QStringLiteral("Notes"));
    EXPECT_EQ(p.enrichedInsights->summary, QStringLiteral("  untrimmed "));
    // The row has no version, and 1 is what a missing one reads as.
    EXPECT_EQ(p.enrichedInsights->version, 1);
    EXPECT_EQ(p.enrichedInsights->analyzedMeetingCount, 1);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1740821400123, Qt::UTC);
    EXPECT_EQ(p.enrichedInsights->lastAnalyzedAt, when);
    EXPECT_EQ(p.firstSeen, when);
    EXPECT_EQ(p.lastSeen, when);
}

TEST(RemotePersonRow, ARowWithoutAnAnalysisTimeIsDatedAtConversion) {
    const auto decoded = RemotePersonRow::fromJson(baseRow());
    ASSERT_TRUE(decoded);
    // The conversion time stands in for the missing date, so converting the same decoded row five
    // seconds later gives a person dated five seconds later.
    EXPECT_EQ(decoded->toDetectedPerson(kNow).lastSeen, kNow);
    EXPECT_EQ(decoded->toDetectedPerson(kNow.addSecs(5)).firstSeen, kNow.addSecs(5));
}

TEST(RemotePersonRow, MissingRequiredKeysOrWrongTypesDoNotDecode) {
    // One bad element refuses the whole row instead of being skipped, as with "nope" among the
    // meeting ids. Numbers are not converted either: 2.5 is no whole version and the text "3" is
    // no number.
    const std::pair<const char*, QJsonValue> cases[] = {
        {"id", QJsonValue(QJsonValue::Undefined)},
        {"canonical_id", QJsonValue(QJsonValue::Undefined)},
        {"display_name", QJsonValue(QJsonValue::Undefined)},
        {"display_name", QJsonValue(QJsonValue::Null)},
        {"id", "not-a-uuid"},
        {"analyzed_meeting_ids", QJsonArray{"nope"}},
        {"analyzed_meeting_ids", kMeetingA},
        {"aliases", QJsonArray{1}},
        {"version", 2.5},
        {"version", "3"},
        {"summary", 7},
        {"last_analyzed_at", "yesterday"},
    };
    for (const auto& [key, value] : cases) {
        QJsonObject row = baseRow();
        if (value.isUndefined())
            row.remove(key);
        else
            row.insert(key, value);
        EXPECT_FALSE(RemotePersonRow::fromJson(row)) << key;
    }
    // Null in an optional column is accepted like an absent key, unlike the null display_name
    // above, which refuses the row.
    QJsonObject nulls = baseRow();
    for (const char* key : {"aliases", "summary", "insights_markdown", "analyzed_meeting_ids",
                            "version", "last_analyzed_at"})
        nulls.insert(key, QJsonValue::Null);
    EXPECT_TRUE(RemotePersonRow::fromJson(nulls));
}

TEST(PersonRecords, InsightsAndDemoEditsNeedEveryKeyAndRoundTrip) {
    const EnrichedPersonInsights insights{"s", "m", 2, kNow, 3};
    EXPECT_EQ(EnrichedPersonInsights::fromJson(insights.toJson()), insights);
    // The half second shows that the stored number keeps its fraction: 1767225600.5 - 978307200 =
    // 788918400.5.
    const DemoEdit edit{"s", "m", 4, QDateTime::fromMSecsSinceEpoch(1767225600500, Qt::UTC)};
    EXPECT_EQ(DemoEdit::fromJson(edit.toJson()), edit);
    // The stored date is seconds since the 2001 reference date.
    EXPECT_DOUBLE_EQ(edit.toJson().value("lastAnalyzedAt").toDouble(), 1767225600.5 - 978307200);
    // The object is built anew on each pass, so exactly one key is missing at a time and no field
    // can quietly fall back to a default.
    for (const QString& key : insights.toJson().keys()) {
        QJsonObject o = insights.toJson();
        o.remove(key);
        EXPECT_FALSE(EnrichedPersonInsights::fromJson(o)) << key.toStdString();
    }
    for (const QString& key : edit.toJson().keys()) {
        QJsonObject o = edit.toJson();
        o.remove(key);
        EXPECT_FALSE(DemoEdit::fromJson(o)) << key.toStdString();
    }
}

TEST(PersonRecords, PayloadsCarryTheBackendColumns) {
    // The 999 ms must vanish from the text sent: the time is cut to the whole second, not rounded
    // up to 00:00:01.
    const PersonPayloads::UpdatePayload update{"s", "m", 2, kNow.addMSecs(999)};
    const QJsonObject body = update.toJson();
    EXPECT_EQ(body.value("last_analyzed_at").toString(), QStringLiteral("2026-01-01T00:00:00Z"));
    EXPECT_EQ(body.value("version").toInteger(), 2);
    // QJsonObject gives its keys in sorted order, so the expected list is alphabetical. An extra
    // column in the body would fail here too.
    EXPECT_EQ(body.keys(),
              (QStringList{"insights_markdown", "last_analyzed_at", "summary", "version"}));
    const PersonPayloads::InsertPayload insert{
        *json::parseUuid(kMeetingA), "a@b.io", "A", {"A", "a@b.io"}};
    EXPECT_EQ(insert.toJson().value("user_id").toString(), kMeetingA);
    EXPECT_EQ(insert.toJson().value("aliases").toArray(), (QJsonArray{"A", "a@b.io"}));
}

}  // namespace
}  // namespace tessarine

#include "shared/DemoPeople.h"

namespace tessarine {
namespace {

TEST(DemoPeople, ThreeExamplePersonsLinkedToTheDemoMeetingsOfThisRun) {
    const QList<DetectedPerson>& all = DemoPeople::all();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all, DemoPeople::all()) << "the same values on every use";
    EXPECT_EQ(all[0].meetingIds, QSet<QUuid>{DemoPeople::oneOnOneMeetingID()});
    EXPECT_EQ(all[1].meetingIds, QSet<QUuid>{DemoPeople::allHandsMeetingID()});
    EXPECT_EQ(all[2].meetingIds, QSet<QUuid>{DemoPeople::allHandsMeetingID()});
    // The analyzed count is a value of its own, not the size of meetingIds: the second and third
    // persons are linked to one meeting but count two.
    const qint64 versions[] = {3, 2, 2}, counts[] = {1, 2, 2};
    const int lastSeenDays[] = {1, 3, 5};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 3; ++i) {
        const DetectedPerson& p = all[i];
        const QStringList name = p.displayName.split(u' ');
        ASSERT_EQ(name.size(), 2);
        // The id follows from the name: first and last name joined by a dot, in lower case, at
        // example.com. The split therefore has to give exactly two parts.
        EXPECT_EQ(p.id, (name[0] + u'.' + name[1] + QStringLiteral("@example.com")).toLower());
        EXPECT_EQ(p.aliases, (QStringList{p.displayName, name[0]}));
        EXPECT_TRUE(p.isDemo);
        EXPECT_LT(p.firstSeen, p.lastSeen);
        // daysTo counts changes of date, not spans of 24 hours, so the result may be a day off
        // depending on the hour of the run.
        EXPECT_NEAR(p.lastSeen.daysTo(now), lastSeenDays[i], 1);
        ASSERT_TRUE(p.enrichedInsights);
        EXPECT_EQ(p.enrichedInsights->version, versions[i]);
        EXPECT_EQ(p.enrichedInsights->analyzedMeetingCount, counts[i]);
        EXPECT_EQ(p.enrichedInsights->lastAnalyzedAt, DemoPeople::analyzedAt());
        // Three headed sections of 1, 4 and 3 bullets, a blank line between, none at the end.
        const QStringList lines = p.enrichedInsights->insightsMarkdown.split(u'\n');
        // 3 headings + 8 bullets + 2 blank lines = 13. The headings thus fall on 0, 3 and 9 and
        // the blank lines on 2 and 8; a newline at the end would add a fourteenth, empty entry.
        ASSERT_EQ(lines.size(), 13);
        EXPECT_EQ(lines[0], QStringLiteral("## About"));
        EXPECT_EQ(lines[3], QStringLiteral("## How to work with them"));
        EXPECT_EQ(lines[9], QStringLiteral("## Watch-outs"));
        EXPECT_TRUE(lines[2].isEmpty() && lines[8].isEmpty());
        EXPECT_TRUE(lines[12].startsWith(u"- "));
    }
    EXPECT_EQ(DemoPeople::ids().size(), 3);
}

}  // namespace
}  // namespace tessarine
