/*
 * Pins down the rules the tools share for reading loosely typed JSON arguments, mostly through
 * tables of input and expected value. The argument tests call the helpers directly and need no
 * archive, while the last test writes files under a temporary root and also goes through the full
 * message handler. A bad cursor, limit or date falls back to a default or to no value, whereas a
 * bad meeting id is an error.
 */
#include <gtest/gtest.h>

#include "ArchiveFixture.h"
#include "archiveserver/ArchiveTools.h"

using namespace tessarine;
using namespace tessarine::archivetest;

TEST(Conventions, CursorOffsets) {
    // A cursor counts when it is a string of the form offset:N; anything else means offset 0, and
    // so does a negative N. The case with a space matters because Qt's own number conversion skips
    // leading white space. The last row is the largest 64-bit value and is kept as it is.
    const std::pair<QJsonValue, qint64> cases[] = {
        {QStringLiteral("offset:20"), 20},
        {QStringLiteral("offset:+5"), 5},
        {QStringLiteral("offset:-3"), 0},
        {QStringLiteral("offset:abc"), 0},
        {QStringLiteral("offset:"), 0},
        {QStringLiteral("page:4"), 0},
        {QStringLiteral("offset: 4"), 0},
        {QStringLiteral("OFFSET:4"), 0},
        {QStringLiteral("offset:4.5"), 0},
        {QStringLiteral("offset:99999999999999999999"), 0},
        {QJsonValue(40), 0},
        {QJsonValue(QJsonValue::Null), 0},
        {QStringLiteral("offset:9223372036854775807"), 9223372036854775807LL},
    };
    for (const auto& [cursor, expected] : cases) {
        EXPECT_EQ(MCPServer::pageOffset(QJsonObject{{QStringLiteral("cursor"), cursor}}), expected)
            << cursor.toVariant().toString().toStdString();
    }
}

TEST(Conventions, LimitsArePagesOfOneToTheMaximum) {
    // With default 20 and maximum 100, a number is cut to a whole one and then held within 1 to
    // 100: 7.9 gives 7, and 0.5 gives 0 and so 1. A string or null gives the default, but true
    // gives 1. The 1e300 rows need the bounds applied before conversion, since converting a double
    // outside the integer range is undefined.
    const std::pair<QJsonValue, qint64> cases[] = {
        {QJsonValue(0), 1},         {QJsonValue(-3), 1},      {QJsonValue(1000), 100},
        {QJsonValue(7.9), 7},       {QJsonValue(1e300), 100}, {QJsonValue(-1e300), 1},
        {QStringLiteral("30"), 20}, {QJsonValue(true), 1},    {QJsonValue(QJsonValue::Null), 20},
        {QJsonValue(0.5), 1},
    };
    for (const auto& [limit, expected] : cases) {
        EXPECT_EQ(MCPServer::limitArgument(QJsonObject{{QStringLiteral("limit"), limit}}, 20, 100),
                  expected)
            << limit.toVariant().toString().toStdString();
    }
    // An offset at the very end of the 64-bit range neither overflows nor offers another page.
    const auto p = MCPServer::page(10, 9223372036854775807LL, 100);
    // The arguments are item count, offset and limit. An offset past the end is pulled back to the
    // count, which leaves an empty page from 10 to 10.
    EXPECT_EQ(p.begin, 10);
    EXPECT_EQ(p.end, 10);
    EXPECT_FALSE(p.nextCursor);
    EXPECT_EQ(MCPServer::page(30, 10, 20).nextCursor,
              std::nullopt);  // ends exactly at the last item
    // Offset 10 plus limit 20 ends at 30, and one item of 31 remains, so the cursor points there.
    EXPECT_EQ(MCPServer::page(31, 10, 20).nextCursor, QStringLiteral("offset:30"));
}

TEST(Conventions, DateArguments) {
    // A bare date means midnight UTC, and an offset is converted: 12:00 at +02:00 is 10:00 UTC.
    // Fractions of a second and times without seconds are refused.
    const std::pair<const char*, std::optional<QDateTime>> cases[] = {
        {"2026-08-01T10:00:00Z", at(2026, 8, 1, 10)},
        {"2026-08-01T12:00:00+02:00", at(2026, 8, 1, 10)},
        {"2026-08-01", at(2026, 8, 1, 0)},
        {"01/08/2026", std::nullopt},
        {"2026-08-01T10:00:00.5Z", std::nullopt},
        {"2026-08-01T10:00Z", std::nullopt},
        {"2026-13-40", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(MCPServer::parseDateArgument(QString::fromUtf8(text)), expected) << text;
    }
    EXPECT_FALSE(MCPServer::parseDateArgument(QJsonValue(20260801)));
    // Milliseconds are cut off, not rounded: 999 ms past the hour still prints :00.
    EXPECT_EQ(MCPServer::isoFormatter(at(2026, 8, 1, 10).addMSecs(999)), u"2026-08-01T10:00:00Z");
}

TEST(Conventions, ParticipantNames) {
    using S = TranscriptSegment::Speaker;
    // The names come out in the order attendees, speaker names, transcript labels. The empty
    // attendee is skipped, "dana lee" repeats "Dana Lee" in another case and is dropped, and
    // Speaker 2 has an empty name and so keeps its label. Of the segments just Speaker 3 adds a
    // name, as "Me" and "Them" are not taken for people.
    Meeting m = meeting(QStringLiteral("x"), at(2026, 8, 1));
    m.attendees =
        QStringList{QStringLiteral("Dana Lee"), QString(), QStringLiteral("sam@example.com")};
    m.speakerNames =
        QMap<QString, QString>{{QStringLiteral("Speaker 1"), QStringLiteral("dana lee")},
                               {QStringLiteral("Speaker 2"), QString()}};
    m.timestampedTranscript = QList<TranscriptSegment>{
        segment(S::Them, {}, 0, 1, QStringLiteral("Speaker 3")), segment(S::Them, {}, 1, 2),
        segment(S::Them, {}, 2, 3, QStringLiteral("Speaker 1")),
        segment(S::Me, {}, 3, 4, QStringLiteral("Me")),
        segment(S::Them, {}, 4, 5, QStringLiteral("Them"))};
    EXPECT_EQ(MCPServer::participantNames(MCPServer::archiveMeeting(std::move(m))),
              (QStringList{"Dana Lee", "sam@example.com", "Speaker 2", "Speaker 3"}));
}

TEST(Conventions, FindMeeting) {
    tessarine::testing::TempDataRoot root;
    Meeting older = meeting(QStringLiteral("older copy"), at(2026, 1, 1));
    save(older);
    Meeting newer = older;
    newer.title = QStringLiteral("newer copy");
    newer.createdAt = at(2026, 2, 1);
    newer.transcript = QStringLiteral("Me: hello there");
    newer.timestampedTranscript = QList<TranscriptSegment>{
        segment(TranscriptSegment::Speaker::Me, QStringLiteral("hello there"), 0, 2)};
    // A second file holding the same id.
    QFile f(LocalMeetingRepository::directory() + QStringLiteral("/copy.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(LocalMeetingRepository::encode(newer));
    // Closing flushes the file, so the lookup below reads complete JSON.
    f.close();

    // The meeting found is read whole, transcripts and segment ids included.
    EXPECT_EQ(MCPServer::findMeeting(idText(older).toLower()), newer);
    // The last value is the right id in braces, a form QUuid itself would parse; the tool still
    // refuses it.
    for (const QJsonValue& bad : {QJsonValue(QStringLiteral("nope")), QJsonValue(3), QJsonValue(),
                                  QJsonValue(QStringLiteral("{") + idText(older) + u'}')}) {
        EXPECT_EQ(call(QStringLiteral("get_meeting"), QJsonObject{{QStringLiteral("id"), bad}}),
                  (QJsonObject{{QStringLiteral("error"),
                                QStringLiteral("a meeting id (uuid) is required")}}));
    }
    // This id is well formed but unused, and the error repeats it in the caller's lower-case
    // spelling.
    const QString absent = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(
        call(QStringLiteral("get_meeting_insights"), QJsonObject{{QStringLiteral("id"), absent}})
            .value(u"error")
            .toString(),
        QStringLiteral("no meeting with id ") + absent + QStringLiteral(" in the local archive"));
}
