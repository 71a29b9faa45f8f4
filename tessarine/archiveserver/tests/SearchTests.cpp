/*
 * Saves meetings in a temporary data root, runs the search tool over them and checks which hits
 * come back, in which order, and with which excerpts, speakers and pages. The root has to exist
 * before the first save or search, so that the archive holds nothing but the test's own meetings.
 * The prefilter test needs no archive: it sets the byte-level check against the full lower-cased
 * comparison.
 */
#include <gtest/gtest.h>

#include "ArchiveFixture.h"
#include "archiveserver/ArchiveText.h"

using namespace tessarine;
using namespace tessarine::archivetest;
using S = TranscriptSegment::Speaker;

namespace {

QJsonObject search(QJsonObject args) {
    return call(QStringLiteral("search"), args);
}

QStringList kinds(const QJsonObject& result) {
    return strings(result.value(u"hits").toArray(), u"kind");
}

}  // namespace

TEST(Search, QueryIsRequired) {
    tessarine::testing::TempDataRoot root;
    // Blank text, a number and a null get the same message: a query counts as missing when it
    // isn't a string or when trimming leaves nothing.
    for (const QJsonValue& q :
         {QJsonValue(QStringLiteral("  \n\t ")), QJsonValue(42), QJsonValue()}) {
        EXPECT_EQ(search({{QStringLiteral("query"), q}}).value(u"error").toString(),
                  u"query is required");
    }
    EXPECT_EQ(search({{QStringLiteral("query"), QStringLiteral("x")}}),
              (QJsonObject{{QStringLiteral("hits"), QJsonArray()}, {QStringLiteral("total"), 0}}));
}

// Field hits of all meetings come first, the newer meeting before the older, and within a meeting
// title, summary, notes; segment hits follow in transcript order. That makes 1 (newer notes) + 3
// (older fields) + 4 segments = 8. The summary counts once although it holds the word three times.
TEST(Search, FieldsThenSegmentsNewestFirstWithScopes) {
    tessarine::testing::TempDataRoot root;
    Meeting older = meeting(QStringLiteral("Pricing sync"), at(2026, 8, 1));
    older.summary = QStringLiteral("pricing, pricing and PRICING");
    older.notes = QStringLiteral("Café pricing notes");
    // S2 alone has a name, so its segment is reported as "Dana"; S9 comes back as the bare label,
    // and a segment of the other side without a label as "Them".
    older.speakerNames = QMap<QString, QString>{{QStringLiteral("S2"), QStringLiteral("Dana")}};
    older.timestampedTranscript = QList<TranscriptSegment>{
        segment(S::Me, QStringLiteral("our Pricing plan"), 12.9, 14),
        segment(S::Them, QStringLiteral("no match here"), 15, 16),
        segment(S::Them, QStringLiteral("pricing again"), 20, 21, QStringLiteral("S2")),
        segment(S::Them, QStringLiteral("and pricing"), 30, 31, QStringLiteral("S9")),
        segment(S::Them, QStringLiteral("pricing by them"), 40, 41)};
    older.transcript = QStringLiteral("pricing in the plain text is never searched");
    save(older);
    Meeting newer = meeting(QStringLiteral("Other"), at(2026, 8, 2));
    newer.notes = QStringLiteral(" \n  Pricing first  \n");
    save(newer);

    const QJsonObject all = search({{QStringLiteral("query"), QStringLiteral("  PRICING ")}});
    EXPECT_EQ(all.value(u"total").toInt(), 8);
    EXPECT_EQ(kinds(all), (QStringList{"notes", "title", "summary", "notes", "transcript",
                                       "transcript", "transcript", "transcript"}));
    const QJsonArray hits = all.value(u"hits").toArray();
    EXPECT_EQ(hits.at(0).toObject().value(u"excerpt").toString(), u"Pricing first");
    EXPECT_EQ(hits.at(0).toObject().value(u"meeting_id").toString(), idText(newer));
    // keys() returns the names sorted. A field hit has neither ts_sec nor speaker; those come with
    // segment hits.
    EXPECT_EQ(hits.at(0).toObject().keys(),
              (QStringList{"date", "excerpt", "kind", "meeting_id", "title"}));
    const QJsonObject firstSegment = hits.at(4).toObject();
    // The start at 12.9 seconds is cut to 12, not rounded to 13.
    EXPECT_EQ(firstSegment.value(u"ts_sec").toInt(), 12);
    EXPECT_EQ(firstSegment.value(u"speaker").toString(), u"You");
    EXPECT_EQ(firstSegment.value(u"excerpt").toString(), u"our Pricing plan");
    EXPECT_EQ(firstSegment.value(u"date").toString(), u"2026-08-01T12:00:00Z");
    // strings() yields an entry for a hit without a speaker too, so mid(4) skips exactly the four
    // field hits.
    EXPECT_EQ(strings(all.value(u"hits").toArray(), u"speaker").mid(4),
              (QStringList{"You", "Dana", "S9", "Them"}));

    // The "notes" scope takes in titles and summaries as well; it leaves out just the four segment
    // hits.
    EXPECT_EQ(kinds(search({{QStringLiteral("query"), QStringLiteral("pricing")},
                            {QStringLiteral("scope"), QStringLiteral("notes")}})),
              (QStringList{"notes", "title", "summary", "notes"}));
    EXPECT_EQ(kinds(search({{QStringLiteral("query"), QStringLiteral("pricing")},
                            {QStringLiteral("scope"), QStringLiteral("transcripts")}})),
              (QStringList{"transcript", "transcript", "transcript", "transcript"}));
    // Scope names are case-sensitive. An unknown one, or one that isn't a string as in the next
    // check, searches everything instead of failing, hence 8 again.
    EXPECT_EQ(search({{QStringLiteral("query"), QStringLiteral("pricing")},
                      {QStringLiteral("scope"), QStringLiteral("Transcripts")}})
                  .value(u"total")
                  .toInt(),
              8);
    EXPECT_EQ(
        search({{QStringLiteral("query"), QStringLiteral("pricing")}, {QStringLiteral("scope"), 3}})
            .value(u"total")
            .toInt(),
        8);
}

TEST(Search, DiacriticsFoldInFieldsButNotInSegments) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("Résumé review"), at(2026, 8, 1));
    m.notes = QStringLiteral("Visited the cafe");
    m.timestampedTranscript =
        QList<TranscriptSegment>{segment(S::Me, QStringLiteral("the café was loud"), 1, 2),
                                 segment(S::Me, QStringLiteral("a resume"), 3, 4)};
    save(m);
    // In fields, accents are ignored on either side: "café" finds "cafe" in the notes, and below
    // "RESUME" finds "Résumé" in the title. The transcript hits come from segments spelled like
    // the query, apart from case.
    EXPECT_EQ(kinds(search({{QStringLiteral("query"), QStringLiteral("café")}})),
              (QStringList{"notes", "transcript"}));
    EXPECT_EQ(kinds(search({{QStringLiteral("query"), QStringLiteral("RESUME")}})),
              (QStringList{"title", "transcript"}));
    // Folding serves the comparison alone; the excerpt keeps the accents of the stored title.
    EXPECT_EQ(search({{QStringLiteral("query"), QStringLiteral("résumé")}})
                  .value(u"hits")
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(u"excerpt")
                  .toString(),
              u"Résumé review");
}

TEST(Search, SegmentPrefilterNeverHidesAMatch) {
    // The prefilter sees a segment's UTF-8 bytes before the text is built; it may keep a text that
    // does not match, never drop one that does.
    const char* const texts[] = {
        "",
        "k",
        "Pricing",
        "the PRICING roadmap",
        "roadmap pricin",
        "x@y.z mail",
        "a long ASCII line that runs well past sixteen bytes and ends in a Needle",
        "needle at the start of a line longer than sixteen bytes",
        "NeEdLe",
        "neeedle needl eedle",
        "caf\xc3\xa9 time",
        ("the \xe2\x84\xaa"
         "EY"),  // é, Kelvin sign
        ("a line well past sixteen bytes where the \xe2\x84\xaa"
         "EY sits before its end"),
        "\xc4\xb0stanbul",
        "tab\there",
        "zeitgeist"};
    const char* const needles[] = {"k",
                                   "key",
                                   "pricing",
                                   "needle",
                                   "@y",
                                   "l",
                                   "café",
                                   "i",
                                   "\t",
                                   "zeitgeist",
                                   "é",
                                   "istanbul",
                                   "a long ascii line that runs well past"};
    for (const char* needleText : needles) {
        // Lower-cased up front, since an upper-case letter left in the needle could never be found
        // in lower-cased text.
        const QString needle = QString::fromUtf8(needleText).toLower();
        const MCPServer::LowercasedPrefilter filter(needle);
        for (const char* raw : texts) {
            const QString text = QString::fromUtf8(raw);
            const bool contains = MCPServer::lowercasedContains(text, needle);
            // The filter gets the raw bytes, not the decoded text. For "key", the short text with
            // the Kelvin sign has no byte "k" at all, yet it lower-cases to "the key", so the
            // filter has to keep it.
            const bool kept = filter.mayContain(raw);
            if (contains)
                EXPECT_TRUE(kept) << raw << " / " << needleText;
            // ASCII text is decided exactly.
            if (std::string_view(raw).find_first_of("\x80\xc3\xc4\xe2") == std::string_view::npos) {
                // Non-ASCII text is recognised by the lead bytes that occur in the table above:
                // 0xc3, 0xc4 and 0xe2. A new text whose characters start with another byte, such
                // as 0xd0, needs that byte in the condition, or it is held to the exact rule.
                EXPECT_EQ(kept, contains) << raw << " / " << needleText;
            }
        }
    }
}

TEST(Search, SegmentsMatchAfterLowerCasing) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("Locks"), at(2026, 8, 1));
    // U+212A KELVIN SIGN lower-cases to an ASCII "k".
    m.timestampedTranscript = QList<TranscriptSegment>{
        segment(S::Me, QStringLiteral("where is the \u212AEY"), 1, 2),
        segment(S::Them, QStringLiteral("the KEY is here"), 3, 4, QStringLiteral("Speaker 1")),
        segment(S::Me, QStringLiteral("no match"), 5, 6)};
    save(m);
    const QJsonArray hits =
        search({{QStringLiteral("query"), QStringLiteral("key")}}).value(u"hits").toArray();
    ASSERT_EQ(hits.size(), 2);
    // The match is made on the lower-cased text, but the excerpt returns the stored one with its
    // Kelvin sign.
    EXPECT_EQ(hits.at(0).toObject().value(u"excerpt").toString(),
              QStringLiteral("where is the \u212AEY"));
    EXPECT_EQ(hits.at(1).toObject().value(u"speaker").toString(), u"Speaker 1");
    EXPECT_EQ(hits.at(1).toObject().value(u"ts_sec").toInt(), 3);
}

// A field excerpt reaches from 120 characters before the match to 180 after it, at most 306 for
// "needle", with blanks at its ends trimmed. Segments follow another rule, seen in the last check.
TEST(Search, ExcerptsCountCharacters) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("x"), at(2026, 8, 1));
    m.summary = QStringLiteral("  needle") + QString(992, u'b');
    m.notes = QString(200, u'a') + QStringLiteral("needle") + QString(300, u'c');
    // The same with letters that carry combining accents, each one character.
    QString accented;
    for (int i = 0; i < 200; ++i)
        accented += QStringLiteral("e\u0301");
    // The excerpt has 120 + 6 + 180 characters but 240 + 6 + 360 = 606 QChars. Counting QChars
    // instead would keep just 60 letters before the match and 90 after.
    m.title = accented + QStringLiteral("needle") + accented;
    m.timestampedTranscript = QList<TranscriptSegment>{
        segment(S::Me, QStringLiteral("needle ") + QString(393, u'z'), 1, 2)};
    save(m);
    const QJsonArray hits =
        search({{QStringLiteral("query"), QStringLiteral("needle")}}).value(u"hits").toArray();
    ASSERT_EQ(hits.size(), 4);
    QString titleExcerpt = QString();
    for (int i = 0; i < 120; ++i)
        titleExcerpt += QStringLiteral("e\u0301");
    titleExcerpt += QStringLiteral("needle");
    for (int i = 0; i < 180; ++i)
        titleExcerpt += QStringLiteral("e\u0301");
    EXPECT_EQ(hits.at(0).toObject().value(u"excerpt").toString(), titleExcerpt);
    EXPECT_EQ(hits.at(1).toObject().value(u"excerpt").toString(),
              QStringLiteral("needle") + QString(180, u'b'));
    EXPECT_EQ(hits.at(2).toObject().value(u"excerpt").toString(),
              QString(120, u'a') + QStringLiteral("needle") + QString(180, u'c'));
    // The segment has 7 + 393 = 400 characters. A window around the match would end after 6 + 180
    // = 186, so 300 shows that segments are cut by length.
    EXPECT_EQ(hits.at(3).toObject().value(u"excerpt").toString().size(), 300);
}

TEST(Search, Paging) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("x"), at(2026, 8, 1));
    QList<TranscriptSegment> segments;
    for (int i = 0; i < 25; ++i)
        segments.append(segment(S::Them, QStringLiteral("hit %1").arg(i), i, i + 1));
    m.timestampedTranscript = segments;
    save(m);
    const QJsonObject q{{QStringLiteral("query"), QStringLiteral("hit")}};
    QJsonObject first = search(q);
    // Without a limit a page has 10 hits; total counts all matches, and the cursor names the
    // offset of the next hit.
    EXPECT_EQ(first.value(u"hits").toArray().size(), 10);
    EXPECT_EQ(first.value(u"total").toInt(), 25);
    EXPECT_EQ(first.value(u"next_cursor").toString(), u"offset:10");
    QJsonObject args = q;
    args.insert(QStringLiteral("cursor"), QStringLiteral("offset:20"));
    QJsonObject last = search(args);
    EXPECT_EQ(strings(last.value(u"hits").toArray(), u"excerpt").front(), u"hit 20");
    EXPECT_EQ(last.value(u"hits").toArray().size(), 5);
    EXPECT_FALSE(last.contains(u"next_cursor"));
    // An offset past the end is no error: the page is empty and the total stays true.
    args.insert(QStringLiteral("cursor"), QStringLiteral("offset:40"));
    EXPECT_EQ(search(args),
              (QJsonObject{{QStringLiteral("hits"), QJsonArray()}, {QStringLiteral("total"), 25}}));
    // 0 and -3 are raised to 1, 500 returns all 25, and the string "20" is not converted but
    // ignored, which leaves the default of 10.
    const std::pair<QJsonValue, int> limits[] = {
        {0, 1}, {-3, 1}, {500, 25}, {QStringLiteral("20"), 10}};
    for (const auto& [limit, size] : limits) {
        QJsonObject a = q;
        a.insert(QStringLiteral("limit"), limit);
        EXPECT_EQ(search(a).value(u"hits").toArray().size(), size);
    }
}
