// The chapter card's and chapter section's values, from documents written as the backend writes
// them.

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "design/Palette.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/MeetingPageStyle.h"

namespace tessarine {
namespace {

using design::Palette;
using MA = MeetingAnalysis;

// A parse error is recorded without stopping the test: the null document then yields an empty
// object, so the caller goes on with an analysis made from no fields and its own checks fail as
// well. The failing JSON is printed to show which fixture is broken.
MA document(const char* json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return MA::fromJson(doc.object());
}

// Looks a chapter up by its "n" value and builds its card. A missing chapter fails the test and
// gives a default card, because a fatal assertion cannot be used in a function that returns a
// value. Callers that index into the card's lists should therefore assert the size first.
ChapterCard::Card cardOf(const MA& analysis, qint64 n) {
    const MA::Chapter* chapter = ChapterSection::chapterNumbered(analysis, n);
    EXPECT_TRUE(chapter) << n;
    return chapter ? ChapterCard::build(analysis, *chapter) : ChapterCard::Card{};
}

TEST(ChapterCard, HeaderAccentAndPointOrder) {
    // Chapter numbers in the JSON start at 0 and times are in seconds. The points of chapter 2 are
    // deliberately out of order, and two judgment points differ only in whether "at" is absent or
    // 0.
    const MA a = document(R"({"chapters": [
        {"n": 0, "title": "Intro", "start": 0, "end": 185, "verdict": "quiet"},
        {"n": 1, "title": "Pitch", "start": 185, "end": 460, "verdict": "went_well"},
        {"n": 2, "title": "Pricing", "start": 460, "end": 700, "verdict": "could_improve", "points": [
            {"kind": "reflect", "at": 100, "headline": "r"},
            {"kind": "ledger", "at": 300, "headline": "l"},
            {"kind": "framework", "at": 200, "headline": "f"},
            {"kind": "judgment", "headline": "none"},
            {"kind": "judgment", "headline": "zero", "at": 0}]},
        {"n": 3, "title": "Q", "start": 700, "end": 800}, {"n": 4, "title": "End", "start": 800, "end": 900}]})");

    const auto quiet = cardOf(a, 0);
    // The label counts from 1, so n 0 reads as "Chapter 1", and 185 seconds is 3 * 60 + 5, shown
    // as 3:05.
    EXPECT_EQ(quiet.meta, u"Chapter 1 of 5 · 0:00–3:05");
    EXPECT_EQ(quiet.accent, Palette::hairlineStrong());
    EXPECT_TRUE(quiet.context);
    EXPECT_EQ(cardOf(a, 1).accent, Palette::positive());

    const auto card = cardOf(a, 2);
    // 460 seconds is 7:40 and 700 is 11:40, so the minutes run past ten without padding or an hour
    // part.
    EXPECT_EQ(card.meta, u"Chapter 3 of 5 · 7:40–11:40");
    EXPECT_EQ(card.accent, Palette::amber());
    EXPECT_FALSE(card.context) << "a coached chapter shows no context part";
    // Each entry joins the point's number and headline, so one comparison checks both. Numbers are
    // given after sorting: "f" is third in the JSON but becomes 1, while "r" at 100 comes last
    // although "f" is at 200, because reflect is not a structure kind.
    QStringList order;
    for (const auto& p : card.points)
        order << QString::number(p.n) + p.headline;
    // Structure kinds first by time, then the rest by time (absent at as 0, document order kept).
    EXPECT_EQ(order, (QStringList{u"1f"_qs, u"2l"_qs, u"3none"_qs, u"4zero"_qs, u"5r"_qs}));
}

TEST(ChapterCard, PointBlockValues) {
    const MA a = document(
        R"({"chapters": [{"n": 0, "title": "Budget talk", "kind": "small_talk", "label": "  ",
        "start": 95, "end": 250, "verdict": "could_improve",
        "notes": [{"text": "Budget is Q3"}, {"text": "Two sign-offs"}, {"text": "Legal"}],
        "framework": {"scheme": "star"}, "issue_tree": {"root": "Why"},
        "points": [
            {"kind": "issue_tree", "label": "Pricing · Ask about budget", "at": 95, "headline": "Tree",
             "try": "  \u201C\"Ask \u201Cwhy\u201D first\"\u201D \n", "body": "  \n", "quote": " "},
            {"kind": "issue_tree", "label": "Pricing", "at": 100, "try": "\u201C \" \u201D", "quote": ""},
            {"kind": "framework", "label": "Situation · Task", "at": 110, "verdict": "went_well", "body": " Told it well. "},
            {"kind": "ledger", "verdict": "went_well", "at": 120},
            {"kind": "reflect", "reflect": "Poke", "at": 130},
            {"kind": "reflect", "reflect": "poke", "at": 131},
            {"kind": "reflect", "reflect": "contribute", "body": "Because."},
            {"kind": "judgment", "verdict": "quiet", "at": 140, "try": "Pause."}]}]})");
    const auto card = cardOf(a, 0);
    // Must be fatal, since the checks below index up to 7.
    ASSERT_EQ(card.points.size(), 8);
    const auto& tree = card.points[0];
    // An issue tree label is split at " · ": the left part becomes the tag and the right part the
    // text beside it. The next point's label has no separator, so it gets no tag and shows the
    // plain meta line.
    EXPECT_EQ(tree.tag, u"Pricing");
    EXPECT_EQ(tree.tagText, u"Ask about budget");
    EXPECT_EQ(tree.metaText, QString()) << "the tag form shows no time range";
    // Trimming takes off blanks, curly quotes and straight quotes in mixed layers from both ends,
    // but stops at the first other character, so the pair around "why" survives.
    EXPECT_EQ(tree.tryText, u"Ask \u201Cwhy\u201D first") << "quotes inside stay";
    // The quote is wrapped in curly marks as it stands, so a single space still counts as a quote.
    // Only the empty string on the next point leaves it unset.
    EXPECT_EQ(tree.quote, u"\u201C \u201D") << "a blank quote is not trimmed";
    EXPECT_EQ(tree.diagram, u"issue_tree");
    EXPECT_FALSE(tree.firstColumn) << "a blank body is no body";

    const auto& plain = card.points[1];
    EXPECT_EQ(plain.tag, QString());
    // A point has no end time in the JSON. Here 100 seconds gives 1:40 and the chapter's end of
    // 250 gives 4:10.
    EXPECT_EQ(plain.metaText, u"Pricing · 1:40–4:10") << "the range runs to the chapter's end";
    EXPECT_EQ(plain.tryText, QString()) << "quotes and blanks only";
    EXPECT_FALSE(plain.quote.has_value()) << "an empty quote shows nothing";

    const auto& star = card.points[2];
    EXPECT_EQ(star.metaText, u"Situation · Task · 1:50–4:10")
        << "a star framework keeps the plain label";
    // The diagram name comes from the scheme of the chapter's framework, not from the point's
    // kind, which is "framework".
    EXPECT_EQ(star.diagram, u"star");
    EXPECT_EQ(star.pill, u"Went well");
    EXPECT_EQ(star.gutter, Palette::positive());
    EXPECT_EQ(star.body, u"Told it well.");
    EXPECT_EQ(star.bodyEyebrow, u"What happened");

    const auto& ledger = card.points[3];
    // A structure kind alone is not enough for a diagram: the chapter must also hold the matching
    // data, as it does for the issue tree and the framework.
    EXPECT_EQ(ledger.diagram, QString()) << "no ledger in the chapter";
    EXPECT_EQ(ledger.metaText, u" · 2:00–4:10") << "no label: the separator leads";
    EXPECT_EQ(ledger.headline, u"Budget talk") << "the chapter's title stands in";

    // Without a time a point sorts as at 0 and plays from the chapter's start.
    const auto& contribute = card.points[4];
    // This point is seventh in the JSON but fifth here, since a missing time sorts as 0, before
    // 130 and 131. Its sort key and its play position differ: "at" is filled with the chapter's
    // start of 95.
    EXPECT_EQ(contribute.pill, u"If you want to add something");
    EXPECT_EQ(contribute.reflectSymbol, u"plus");
    EXPECT_EQ(contribute.at, 95);
    EXPECT_EQ(contribute.bodyEyebrow, u"Why it's worth thinking about");
    // The reflect value is matched by case. "Poke" is not recognised and gets the general question
    // pill and symbol, while "poke" on the next point gets its own.
    const auto& upperPoke = card.points[5];
    EXPECT_TRUE(upperPoke.reflect);
    EXPECT_EQ(upperPoke.pill, u"A question worth asking");
    EXPECT_EQ(upperPoke.reflectSymbol, u"questionmark");
    // The point has no label and the chapter's is only blanks, so the chapter's kind "small_talk"
    // is used, with the underscore turned into a space and the first letter raised. The ledger
    // point above has no such fallback.
    EXPECT_EQ(upperPoke.metaText, u"Small talk · 2:10–4:10")
        << "a blank label falls back to the kind";
    EXPECT_EQ(upperPoke.gutter, Palette::sandDeep());
    EXPECT_EQ(upperPoke.lineOpacity, 1.0);
    EXPECT_EQ(card.points[6].pill, u"Worth poking at");
    EXPECT_EQ(card.points[6].reflectSymbol, u"magnifyingglass");

    const auto& last = card.points[7];
    EXPECT_EQ(last.pill, u"Could improve") << "a quiet point is drawn as could improve";
    EXPECT_EQ(last.gutter, Palette::amber());
    EXPECT_EQ(last.tryEyebrow, u"Next time");
    // The notes go to the last point in sorted order, whatever its kind. They also fill the first
    // column, which is why firstColumn is true below although this point has no body.
    EXPECT_TRUE(last.hasNotes) << "the last point of a coached chapter holds the notes";
    EXPECT_TRUE(last.firstColumn);
    for (qsizetype i = 0; i < 7; ++i)
        EXPECT_FALSE(card.points[i].hasNotes) << i;
    EXPECT_EQ(card.notesSummary, u"In the notes · 3");

    const QVariantMap values = ChapterCard::toVariant(card);
    const QVariantList points = values.value(u"points"_qs).toList();
    // Two entries mean two columns: the notes in the first at 1.5 and the try box in the second at
    // 1.0. The framework point has a body but no try text, so it gets a single 1.0.
    EXPECT_EQ(points[7].toMap().value(u"fractions"_qs).toList(), (QVariantList{1.5, 1.0}));
    EXPECT_EQ(points[2].toMap().value(u"fractions"_qs).toList(), (QVariantList{1.0}));
    EXPECT_TRUE(points[0].toMap().value(u"hasColumns"_qs).toBool()) << "a try box alone";
    EXPECT_FALSE(points[3].toMap().value(u"hasColumns"_qs).toBool()) << "no body, no try, not last";
}

TEST(ChapterCard, QuietChaptersAndNotes) {
    // Chapters 0 and 1 have no verdict and are treated as quiet; chapter 2 is coached but has no
    // points.
    const MA a = document(R"({"chapters": [
        {"n": 0, "title": "A", "kind": "status_update", "start": 0, "end": 60, "gist": "They caught up."},
        {"n": 1, "title": "B", "start": 60, "end": 120, "points": [{"kind": "reflect"}], "notes": [{"text": "x"}]},
        {"n": 2, "title": "C", "start": 120, "end": 180, "verdict": "went_well", "notes": [{"text": "y"}]}]})");
    const auto bare = cardOf(a, 0);
    EXPECT_TRUE(bare.context);
    EXPECT_EQ(bare.contextText, u"Status update · 0:00–1:00");
    EXPECT_EQ(bare.gist, u"They caught up.");
    EXPECT_TRUE(bare.notes.isEmpty());

    const auto reflectOnly = cardOf(a, 1);
    EXPECT_TRUE(reflectOnly.context);
    EXPECT_EQ(reflectOnly.contextText, u" · 1:00–2:00")
        << "no kind: the text begins with the separator";
    ASSERT_EQ(reflectOnly.points.size(), 1);
    // The chapter has a note and this is its last point, so only the missing coaching verdict
    // keeps the notes out of it.
    EXPECT_FALSE(reflectOnly.points[0].hasNotes) << "only coached chapters fold notes into a point";

    const auto coachedNoPoints = cardOf(a, 2);
    // The verdict alone decides whether the context part is shown, so a coached chapter without
    // points does not fall back to it.
    EXPECT_FALSE(coachedNoPoints.context);
    EXPECT_TRUE(coachedNoPoints.points.isEmpty()) << "no notes are shown at all";
}

TEST(ChapterCard, VoicePart) {
    const char* chapters = R"("chapters": [{"n": 0, "title": "A", "start": 10, "end": 20}])";
    // Joins the fixed chapter, which runs from 10 to 20, with a voice object into one JSON
    // document. The chapters text carries no braces of its own because they are added here.
    const auto voiceOf = [&](const char* voice) {
        return cardOf(
            document(("{" + QByteArray(chapters) + ", \"voice\": " + voice + "}").constData()), 0);
    };
    // The markers sit on and around both chapter limits: 9.99 and 20 fall outside, while 10, 15
    // and 19.5 fall inside.
    const auto card = voiceOf(R"({"available": true,
        "chapter_lines": [{"chapter": 1, "line": "other"}, {"chapter": 0, "line": "Steady."}, {"chapter": 0, "line": "second"}],
        "markers": [{"at": 1}, {"at": 2}, {"at": 3}, {"at": 4}, {"at": 5}, {"at": 6}, {"at": 9.99},
                    {"at": 10, "name": "Rush", "verdict": "against", "one_liner": "Too fast", "headline": "h"},
                    {"at": 15, "headline": "Only a headline"}, {"at": 19.5}, {"at": 20}]})");
    EXPECT_TRUE(card.voice);
    // The line is found by chapter number, so "other" is passed over, and the first of the two
    // lines for chapter 0 wins.
    EXPECT_EQ(card.voiceLine, u"Steady.");
    ASSERT_EQ(card.voiceRows.size(), 3) << "at start is in, at end is out";
    // Seven markers come before the one at 10, so its index is 7 even though it is the first row
    // of this card.
    EXPECT_EQ(card.voiceRows[0].index, 7);
    EXPECT_EQ(card.voiceRows[2].index, 9) << "the index in the whole list";
    // The one-liner is preferred to the headline, the headline is used when there is no one-liner,
    // and with neither the text is empty. The row is still kept in that case.
    EXPECT_EQ(card.voiceRows[0].text, u"Too fast");
    EXPECT_EQ(card.voiceRows[0].color, MeetingPageStyle::color(MomentVerdict::Against));
    EXPECT_EQ(card.voiceRows[1].text, u"Only a headline");
    EXPECT_EQ(card.voiceRows[2].text, QString());
    EXPECT_EQ(card.voiceRows[0].time, u"0:10");

    // The marker at 12 lies inside the chapter, so it is the available flag that hides the voice
    // part.
    EXPECT_FALSE(voiceOf(R"({"available": false, "markers": [{"at": 12}]})").voice);
    const auto lineOnly =
        voiceOf(R"({"available": true, "chapter_lines": [{"chapter": 0, "line": "Calm."}]})");
    EXPECT_TRUE(lineOnly.voice);
    EXPECT_TRUE(lineOnly.voiceRows.isEmpty());
    // Being available is not enough: with no line for the chapter and its only marker at 30, past
    // the end, there is nothing to show.
    EXPECT_FALSE(voiceOf(R"({"available": true, "markers": [{"at": 30}]})").voice);
}

TEST(ChapterSection, FirstOpenChapterAndVoiceSelection) {
    // The cases walk down the order of preference: the first could_improve chapter, then the first
    // went_well, then one with a reflect point, then the first in the document. The result is the
    // chapter's "n", not its position: 4 is the third entry, and 5 wins over 1 because it is
    // listed first.
    struct Case {
        const char* json;
        std::optional<qint64> open;
    } cases[] = {
        {R"({"chapters": [{"n": 1}, {"n": 2, "verdict": "went_well"}, {"n": 4, "verdict": "could_improve"},
                          {"n": 6, "verdict": "could_improve"}]})",
         4},
        {R"({"chapters": [{"n": 1}, {"n": 2, "verdict": "went_well"}, {"n": 3, "verdict": "went_well"}]})",
         2},
        {R"({"chapters": [{"n": 0}, {"n": 1}, {"n": 2, "points": [{"kind": "reflect"}]}]})", 2},
        {R"({"chapters": [{"n": 5}, {"n": 1}]})", 5},
        {R"({"chapters": []})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChapterSection::firstOpenChapter(document(c.json)), c.open) << c.json;

    const auto selection = [](const char* json) {
        return ChapterSection::firstVoiceSelection(document(json));
    };
    // The first "against" marker is chosen by its index in the list, so the "undercut" at 1 is
    // skipped and the second "against" at 3 is not reached.
    EXPECT_EQ(
        selection(
            R"({"voice": {"markers": [{"verdict": "for"}, {"verdict": "undercut"}, {"verdict": "against"},
                                                  {"verdict": "against"}]}})"),
        2);
    // With no "against" marker the selection falls back to the first marker. Without any markers,
    // as in the next two checks, there is no selection at all.
    EXPECT_EQ(selection(R"({"voice": {"markers": [{"verdict": "for"}, {"verdict": "undercut"}]}})"),
              0);
    EXPECT_EQ(selection(R"({"voice": {"available": true}})"), std::nullopt);
    EXPECT_EQ(selection(R"({})"), std::nullopt);
}

TEST(ChapterSection, HintLegendAndNotice) {
    // Each row gives a document and the values expected from it. The hint depends on which of
    // coached chapters and reflect points exist; the summary leaves out a part whose count is zero
    // and joins two parts with " · ". The notice needs "listening" to be true, and gains its
    // second sentence in the row with reflect points and no coached chapter.
    struct Case {
        const char* json;
        const char16_t* hint;
        bool indented;
        bool coached, reflect;
        const char16_t* summary;
        const char16_t* notice;
    } cases[] = {
        {R"({"chapters": []})", u"Click a chapter to see that part of the notes.", false, false,
         false, u"", u""},
        {R"({"listening": true, "chapters": [{"n": 0, "verdict": "went_well"}, {"n": 1, "verdict": "could_improve"},
            {"n": 2, "verdict": "went_well"}, {"n": 3}, {"n": 4}, {"n": 5}, {"n": 6}]})",
         u"Click a chapter. Green and amber ones carry coaching; gray ones show that part of the "
         u"notes.",
         true, true, false, u"3 coached of 7 chapters", u"You mostly listened in this meeting."},
        {R"({"listening": true, "chapters": [{"n": 0, "points": [{"kind": "reflect"}]}, {"n": 1, "points": [{"kind": "reflect"}]}]})",
         u"Click a chapter. Gray ones with a ring have something worth thinking about.", true,
         false, true, u"2 to think about",
         u"You mostly listened in this meeting. Here are a few things worth thinking about."},
        {R"({"chapters": [{"n": 0, "verdict": "could_improve"}, {"n": 1, "points": [{"kind": "reflect"}]}]})",
         u"Click a chapter. Green and amber ones carry coaching; gray ones with a ring have "
         u"something worth thinking "
         u"about.",
         true, true, true, u"1 coached of 2 chapters · 1 to think about", u""},
        // Points only in quiet chapters: some coaching exists, none is shown in the legend.
        {R"({"listening": false, "chapters": [{"n": 0, "points": [{"kind": "judgment"}]}]})",
         u"Click a chapter. Gray ones with a ring have something worth thinking about.", true,
         false, false, u"", u""},
        {R"({"chapters": [{"n": 0, "verdict": "went_well"}]})",
         u"Click a chapter. Green and amber ones carry coaching; gray ones show that part of the "
         u"notes.",
         true, true, false, u"1 coached of 1 chapters", u""},
    };
    for (const Case& c : cases) {
        // One build gives all the values, and the JSON is attached to each check because the rows
        // share these lines and a failure would not otherwise show which row it came from.
        const auto s = ChapterSection::build(document(c.json));
        EXPECT_EQ(s.hint, QString::fromUtf16(c.hint)) << c.json;
        EXPECT_EQ(s.hintIndented, c.indented) << c.json;
        EXPECT_EQ(s.legendCoached, c.coached) << c.json;
        EXPECT_EQ(s.legendReflect, c.reflect) << c.json;
        EXPECT_EQ(s.summary, QString::fromUtf16(c.summary)) << c.json;
        EXPECT_EQ(s.listeningNotice, QString::fromUtf16(c.notice)) << c.json;
    }
}

}  // namespace
}  // namespace tessarine
