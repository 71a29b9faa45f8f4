// The framework diagrams' builders: the shared status words, the STAR bar, the case flow, the
// past-present-future circles, the issue tree, the hypothesis track and the ledger, from documents
// written as the backend writes them (and some no backend should write).

#include <QJsonArray>
#include <QJsonDocument>
#include <QRawFont>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "design/Palette.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/FrameworkDiagram.h"

namespace tessarine {
namespace {

using design::Palette;
namespace FD = FrameworkDiagram;

// Wraps the JSON text as the framework of a single chapter and runs it through the real decoder,
// so the tests exercise builders and decoding together. Malformed text parses to an empty object
// instead of failing here, so a typo in a fixture shows up later as a framework without parts.
MeetingAnalysis::Framework framework(const char* json) {
    const QJsonObject chapter{{"n", 0}, {"framework", QJsonDocument::fromJson(json).object()}};
    const MeetingAnalysis a =
        MeetingAnalysis::fromJson(QJsonObject{{"chapters", QJsonArray{chapter}}});
    // EXPECT and not ASSERT, because the fatal macros return without a value and so compile only
    // in void functions. The `value(0)` and `value_or` below then keep an empty list or an absent
    // framework from being dereferenced.
    EXPECT_EQ(a.chapters.size(), 1);
    return a.chapters.value(0).framework.value_or(MeetingAnalysis::Framework{});
}

// Pins the three shared status mappings together: title, colour and tile. The last two rows are
// words outside the known set. "skipped" and the capitalised "Clear" still get a readable title
// but fall back to the subtle colour and the danger tile without a fill, so status matching is
// case-sensitive.
TEST(FrameworkDiagram, StatusWordsTitlesColoursAndTiles) {
    const struct {
        const char16_t* status;
        const char16_t* title;
        QColor color;
        FD::TilePalette tile;
    } cases[] = {
        {u"clear",
         u"Clear",
         Palette::positive(),
         {Palette::positiveTint(), Palette::positive(), std::nullopt}},
        {u"partial",
         u"Partial",
         Palette::amber(),
         {Palette::amberTint(), Palette::amber(), std::nullopt}},
        {u"missing",
         u"Missing",
         Palette::danger(),
         {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"folded",
         u"Folded in",
         Palette::inkSubtle(),
         {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"not_asked",
         u"Not asked",
         Palette::inkSubtle(),
         {Palette::paperSunken(), Palette::inkSubtle(), Palette::hairlineStrong()}},
        {u"dropped",
         u"Dropped",
         Palette::danger(),
         {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"unknown",
         u"",
         Palette::inkSubtle(),
         {Palette::sand(), Palette::inkMuted(), std::nullopt}},
        {u"skipped",
         u"Skipped",
         Palette::inkSubtle(),
         {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"Clear",
         u"Clear",
         Palette::inkSubtle(),
         {std::nullopt, Palette::danger(), Palette::danger()}},
    };
    // The status is streamed into each expectation because the table is checked in one test;
    // without it a failure would not say which row broke.
    for (const auto& c : cases) {
        const QString status = QString::fromUtf16(c.status);
        EXPECT_EQ(FD::statusTitle(status), QString::fromUtf16(c.title)) << status.toStdString();
        EXPECT_EQ(FD::statusColor(status), c.color) << status.toStdString();
        EXPECT_EQ(FD::tilePalette(status), c.tile) << status.toStdString();
    }
}

// A part's weight is its share in percent with a floor of 6: 0.5 gives 50, while 0.024 would give
// 2.4 and is raised to 6. A missing part weighs 0 whatever its share, here 0.9, so it takes no
// room from the parts that were told.
TEST(FrameworkDiagram, StarWeightsAndSegmentWidths) {
    const auto f = framework(R"({"scheme": "star", "parts": [
        {"key": "S", "share": 0.5}, {"key": "T"}, {"key": "A", "share": 0.2}, {"key": "R", "share": 0.024},
        {"key": "X", "share": 0.9, "status": "missing"}]})");
    QList<double> weights;
    for (const auto& p : f.parts)
        weights << FD::starWeight(p);
    EXPECT_EQ(weights, (QList<double>{50, 6, 20, 6, 0}))
        << "absent and tiny shares weigh 6; a missing part 0";

    // The collapsed segment takes a fixed 64 and the two gaps take 4 each, which leaves 400 - 64 -
    // 8 = 328 for the weighted ones. 60 of 100 gives 196.8 and 40 of 100 gives 131.2.
    EXPECT_EQ(FD::starSegmentWidths({60, 40, 0}, {false, false, true}, 400),
              (QList<double>{196.8, 131.2, 64}));
    // One gap leaves 96. The weight of 1 would get 0.96 and is raised to 34, but the other segment
    // is not shrunk to pay for it, so the widths add up to more than the bar's 100. Callers cannot
    // rely on the sum fitting.
    EXPECT_EQ(FD::starSegmentWidths({99, 1}, {false, false}, 100),
              (QList<double>{99 * 96 / 100.0, 34}))
        << "at least 34";
    // With no width at all the result is still the minimum, not zero or a negative number.
    EXPECT_EQ(FD::starSegmentWidths({10}, {false}, 0), (QList<double>{34}))
        << "minimums are kept on a narrow bar";
    EXPECT_TRUE(FD::starSegmentWidths({}, {}, 300).isEmpty());
}

TEST(FrameworkDiagram, StarSegmentsLegendAndSeeking) {
    // Seven parts cover one look each. "U" and "E" carry no status, which decodes as unknown, and
    // "E" differs from "U" in having a name that is present but empty.
    const auto f = framework(R"({"scheme": "star", "note": "Short result.", "parts": [
        {"key": "S", "name": "Situation", "status": "clear", "seconds": 65.4, "at": 42.5, "snippet": "We had a week."},
        {"key": "T", "status": "partial", "seconds": 20},
        {"key": "A", "status": "missing", "at": 90},
        {"key": "R", "status": "folded"},
        {"key": "Q", "status": "skipped", "at": 12},
        {"key": "U"}, {"key": "E", "name": ""}]})");
    const auto s = FD::starSegments(f);
    // Fatal, since the indexing below would run past the end of a shorter list. Segments come in
    // the order of the parts, so index 2 is "A" and index 6 is "E".
    ASSERT_EQ(s.size(), 7);
    EXPECT_EQ(s[6].name, QString()) << "a present empty name is shown empty, not as the key";
    // 65.4 seconds drops its fraction and reads 1:05, while the seek target two checks below keeps
    // the fraction of its own time.
    EXPECT_EQ(s[0].duration, u"1:05") << "a clear part shows its time";
    EXPECT_EQ(s[0].text, QColor(Qt::white));
    EXPECT_EQ(s[0].seekTo, 42.5);
    EXPECT_EQ(s[0].name, u"Situation");
    EXPECT_EQ(s[0].snippet, u"We had a week.");
    EXPECT_EQ(s[1].duration, QString()) << "a partial part shows its key only";
    EXPECT_EQ(s[1].fill, Palette::amberTint());
    EXPECT_EQ(s[1].name, u"T") << "the key stands in for a missing name";
    EXPECT_FALSE(s[1].seekTo) << "no time, no seeking";
    EXPECT_TRUE(s[2].collapsed);
    EXPECT_FALSE(s[2].fill);
    EXPECT_EQ(s[2].dashed, Palette::danger());
    EXPECT_FALSE(s[2].seekTo) << "a missing part cannot be played even with a time";
    // A folded part is outlined in the neutral hairline, not in the danger colour of a missing
    // one, although `tilePalette` gives both statuses the same tile. The STAR bar therefore has
    // its own outline rule.
    EXPECT_EQ(s[3].dashed, Palette::hairlineStrong());
    EXPECT_EQ(s[3].text, Palette::inkSubtle());
    EXPECT_EQ(FD::statusTitle(s[4].status), u"Skipped");
    // An unrecognised status gets neither fill nor dashed outline, yet it stays playable because
    // it has a time. Being unseekable belongs to the missing status, not to every status without a
    // fill.
    EXPECT_FALSE(s[4].fill);
    EXPECT_FALSE(s[4].dashed);
    EXPECT_EQ(s[4].seekTo, 12);
    EXPECT_EQ(FD::statusTitle(s[5].status), QString()) << "unknown has an empty status label";
    EXPECT_EQ(s[5].fill, Palette::sand());
    // `time` is filled in even where `duration` would be blank, so an untimed part reads 0:00 and
    // not an empty string.
    EXPECT_EQ(s[5].time, u"0:00");

    EXPECT_EQ(FD::starBar(f).value(u"note"_qs).toString(), u"Short result.");
    EXPECT_TRUE(
        FD::starBar(framework(R"({"parts": []})")).value(u"segments"_qs).toList().isEmpty());

    // A framework point of a chapter with a STAR framework carries the bar.
    const MeetingAnalysis a =
        MeetingAnalysis::fromJson(QJsonDocument::fromJson(R"({"chapters": [{"n": 0,
        "verdict": "could_improve", "framework": {"parts": [{"key": "S"}]},
        "points": [{"kind": "framework"}, {"kind": "judgment"}]}]})")
                                      .object());
    // The diagram is chosen per point by its kind, but its data comes from the chapter. The
    // framework point carries the one-segment bar, and the judgment point beside it in the same
    // chapter gets no values.
    const auto card = ChapterCard::build(a, a.chapters.first());
    EXPECT_EQ(card.points[0].diagram, u"star") << "a framework without a scheme is a STAR one";
    EXPECT_EQ(card.points[0].diagramValues.value(u"segments"_qs).toList().size(), 1);
    EXPECT_TRUE(card.points[1].diagramValues.isEmpty());
}

TEST(FrameworkDiagram, LedgerHeadingsMarksAndNotes) {
    // Splices a ledger object into a one-chapter document and returns the map the view reads. A
    // chapter without a ledger would give the map of an empty one.
    const auto ledgerOf = [](const char* json) {
        const MeetingAnalysis a = MeetingAnalysis::fromJson(
            QJsonDocument::fromJson(QByteArray(R"({"chapters": [{"n": 0, "ledger": )") + json +
                                    "}]}")
                .object());
        return FD::ledger(a.chapters.value(0).ledger.value_or(MeetingAnalysis::Ledger{}));
    };
    // Each status in `raised` leads to a different row look. None of them sets `from_notes`, which
    // selects the wording for a ledger that had no notes to check against.
    const QVariantMap l = ledgerOf(R"({"raised": [
        {"label": "Budget", "status": "clear", "at": 62}, {"label": "Timeline", "status": "partial"},
        {"label": "Legal", "status": "missing"}, {"label": "Hiring", "status": "unknown"}],
        "missed": [{"label": "Pricing"}, {"label": "Scope"}, {"label": "Team"}]})");
    // The total is raised plus missed, 4 + 3 = 7. An ask counts as raised whatever its status, so
    // "Legal" is among the 4 although its status is missing.
    EXPECT_EQ(l.value(u"raisedHeading"_qs).toString(), u"Raised · 4 of 7");
    EXPECT_EQ(l.value(u"missedHeading"_qs).toString(), u"Didn\u2019t get to · 3");
    // The text for an empty missed list is supplied even though three items were missed. Its
    // presence says nothing about the list, so a view has to look at `missed` itself before
    // showing it.
    EXPECT_EQ(l.value(u"emptyMissed"_qs).toString(),
              u"No notes before the meeting, so nothing to check against.");
    EXPECT_EQ(l.value(u"note"_qs).toString(),
              u"Partial means you raised it but left without an answer.");
    const QVariantList raised = l.value(u"raised"_qs).toList();
    // Missing and unknown asks are both reported as dropped, with the same cross and the same
    // fill. Their circles still differ, danger against subtle ink, so the circle colour follows
    // the original status and not the rewritten one.
    const struct {
        const char16_t* mark;
        QColor circle, fill;
        const char16_t* status;
        const char16_t* time;
        bool seeks;
    } rows[] = {{u"\u2713", Palette::positive(), Palette::positiveTint(), u"clear", u"1:02", true},
                {u"\u2013", Palette::amber(), Palette::amberTint(), u"partial", u"", false},
                {u"\u00D7", Palette::danger(), Palette::dangerTint(), u"dropped", u"", false},
                {u"\u00D7", Palette::inkSubtle(), Palette::dangerTint(), u"dropped", u"", false}};
    ASSERT_EQ(raised.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QVariantMap r = raised[i].toMap();
        EXPECT_EQ(r.value(u"mark"_qs).toString(), QString::fromUtf16(rows[i].mark)) << i;
        EXPECT_EQ(r.value(u"circle"_qs).value<QColor>(), rows[i].circle) << i;
        EXPECT_EQ(r.value(u"fill"_qs).value<QColor>(), rows[i].fill) << i;
        EXPECT_EQ(r.value(u"status"_qs).toString(), QString::fromUtf16(rows[i].status)) << i;
        EXPECT_EQ(r.value(u"time"_qs).toString(), QString::fromUtf16(rows[i].time)) << i;
        // An ask without a time has an invalid variant for `seekTo`, not 0. A 0 would be a real
        // position and would make the row jump to the start of the recording.
        EXPECT_EQ(r.value(u"seekTo"_qs).isValid(), rows[i].seeks) << i;
    }
    EXPECT_EQ(raised[0].toMap().value(u"seekTo"_qs).toDouble(), 62);

    // Both lists are absent here and count as empty: the heading reads "0 of 0" instead of
    // failing. `from_notes` changes the empty text and the note as well.
    const QVariantMap empty = ledgerOf(R"({"from_notes": true})");
    EXPECT_EQ(empty.value(u"raisedHeading"_qs).toString(), u"Raised · 0 of 0");
    EXPECT_EQ(empty.value(u"missedHeading"_qs).toString(), u"Didn\u2019t get to · 0");
    EXPECT_EQ(empty.value(u"emptyMissed"_qs).toString(), u"Everything in your notes came up.");
    EXPECT_TRUE(empty.value(u"note"_qs)
                    .toString()
                    .startsWith(u"From the notes you wrote for the meeting."));
}

// Reduces parts to their keys so that a whole order can be compared in one expectation and a
// failure prints both lists.
QStringList keysOf(const QList<FD::Part>& parts) {
    QStringList out;
    for (const auto& p : parts)
        out << p.key.toString();
    return out;
}

// The result has one entry per fixed stage, in stage order. A matched part keeps the spelling of
// its document ("clarify", "MATH"), a key that fits no stage, such as "Synthesis", is left out,
// and a stage nobody filled gets a placeholder named after itself.
TEST(FrameworkDiagram, CaseStagesMatchKeysIgnoringCaseAndRunInRankOrder) {
    const auto stages = FD::caseStages(framework(R"({"scheme": "case", "parts": [
        {"key": "clarify", "status": "clear"}, {"key": "MATH", "status": "partial"}, {"key": "Synthesis"},
        {"key": "Structure", "name": "First"}, {"key": "structure", "name": "Second"}]})"));
    EXPECT_EQ(keysOf(stages), (QStringList{u"clarify"_qs, u"Structure"_qs, u"Analyze"_qs,
                                           u"MATH"_qs, u"Recommend"_qs}));
    EXPECT_EQ(stages[1].name->toString(), u"First") << "the first of two parts with one key";
    EXPECT_EQ(stages[2].status.toString(), u"missing")
        << "a stage without a part is a missing placeholder";
    EXPECT_EQ(stages[2].name->toString(), u"Analyze");

    // Runs the two steps in their required sequence: `caseStages` first settles which five stages
    // there are, then `caseFlowOrder` sorts those by rank.
    const auto flowOf = [](const char* json) {
        return keysOf(FD::caseFlowOrder(FD::caseStages(framework(json))));
    };
    // Structure has rank 1, so Analyze, Math and Recommend after it take 1.01, 1.02 and 1.03, and
    // Clarify's 2 lands behind them all. Stages without an order travel with the ordered one
    // before them.
    EXPECT_EQ(
        flowOf(R"({"parts": [{"key": "Structure", "order": 1}, {"key": "Clarify", "order": 2}]})"),
        (QStringList{u"Structure"_qs, u"Analyze"_qs, u"Math"_qs, u"Recommend"_qs, u"Clarify"_qs}))
        << "a stage without an order follows the one before it (1.01, 1.02, 1.03)";
    EXPECT_EQ(flowOf(R"({"parts": []})"), FD::caseStageKeys()) << "no orders keep the stage order";
    // Ranks in stage order are Clarify 3, Structure 3.01, Analyze 3.02, Math 3 and Recommend -4.
    // Clarify and Math tie, and only a sort that is stable over the stage order puts Clarify
    // first.
    EXPECT_EQ(
        flowOf(R"({"parts": [{"key": "Math", "order": 3}, {"key": "Clarify", "order": 3},
                                   {"key": "Recommend", "order": -4}]})"),
        (QStringList{u"Recommend"_qs, u"Clarify"_qs, u"Math"_qs, u"Structure"_qs, u"Analyze"_qs}))
        << "equal ranks keep the stage order; the unordered follow Clarify at 3.01 and 3.02; a "
           "negative order leads";
    // Clarify's order is 2^62, where neighbouring doubles lie 1024 apart, so a step of 0.01
    // disappears and Structure and Analyze tie with it. Stage order must decide between the three.
    // Math's order of 0 is a real rank and not an absent one, with Recommend right behind it at
    // 0.01.
    EXPECT_EQ(
        flowOf(
            R"({"parts": [{"key": "Clarify", "order": 4611686018427387904}, {"key": "Math", "order": 0}]})"),
        (QStringList{u"Math"_qs, u"Recommend"_qs, u"Clarify"_qs, u"Structure"_qs, u"Analyze"_qs}));
}

// Covers the tile widths, what can be tapped and the text on a tile. Structure has both `elapsed`
// and `seconds`, and the width shows that `elapsed` wins.
TEST(FrameworkDiagram, CaseTileWidthsTextsAndLabels) {
    const auto f = framework(R"({"scheme": "case", "parts": [
        {"key": "Clarify", "status": "clear", "seconds": 30, "at": 5},
        {"key": "Structure", "status": "partial", "elapsed": 90, "seconds": 10, "at": 40},
        {"key": "Analyze", "status": "clear", "seconds": 180},
        {"key": "Math", "status": "missing", "at": 200},
        {"key": "Recommend", "status": "not_asked", "seconds": 60, "at": 300}]})");
    const auto stages = FD::caseStages(f);
    const auto widths = FD::caseTileWidths(stages, 600);
    ASSERT_EQ(widths.size(), 5);
    // The two collapsed tiles take 80 each and the four gaps 4 each, leaving 600 - 160 - 16 = 424
    // for 30 + 90 + 180 = 300 seconds. Clarify gets 30/300 of it, 42.4, Structure 127.2 and
    // Analyze 254.4.
    const QList<double> expected{42.4, 127.2, 254.4, 80, 80};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(widths[i], expected[i], 1e-9) << i;
    // Five collapsed tiles need 400, more than the 300 offered, and none of them shrinks.
    EXPECT_EQ(FD::caseTileWidths(FD::caseStages(framework(R"({"parts": []})")), 300),
              (QList<double>{80, 80, 80, 80, 80}))
        << "minimums are kept even wider than the flow";
    // This overload takes bare durations and collapsed flags. Beside 1e300 the second tile's
    // proportional width is practically nothing, so it lands on 40, the minimum of a timed tile,
    // which is half that of a collapsed one.
    EXPECT_EQ(FD::caseTileWidths({1e300, 1}, {false, false}, 400)[1], 40)
        << "a huge duration leaves no NaN";

    // A tap needs both a time and a status that means something was said. Stages 4 and 3 have
    // times of 300 and 200 but are not asked and missing, while stage 2 is clear but has no time.
    EXPECT_TRUE(FD::caseTappable(stages[1])) << "a partial stage with a time";
    EXPECT_FALSE(FD::caseTappable(stages[4])) << "not asked, even with a time";
    EXPECT_FALSE(FD::caseTappable(stages[3]));
    EXPECT_FALSE(FD::caseTappable(stages[2])) << "no time";
    EXPECT_EQ(FD::caseAccessibilityLabel(stages[0]), u"Clarify: Clear");

    // One row per way a tile can describe itself. In these rows `collapsed` and `titleAt80` agree:
    // a tile with a duration has no room for its title at 80, while a collapsed one shows it
    // there.
    struct Case {
        const char* part;
        const char16_t* detail;
        bool collapsed;
        bool titleAt80;  // shown on a tile 80 wide
        const char16_t* label;
    } cases[] = {
        {R"({"key": "Math", "status": "clear", "seconds": 8})", u"8 s", false, false,
         u"Math: Clear"},
        {R"({"key": "Math", "status": "clear", "seconds": 0.3})", u"1 s", false, false,
         u"Math: Clear"},
        {R"({"key": "Math", "status": "clear", "seconds": 59.4})", u"59 s", false, false,
         u"Math: Clear"},
        {R"({"key": "Math", "status": "clear", "seconds": 150})", u"3 min", false, false,
         u"Math: Clear"},
        {R"({"key": "Math", "status": "clear", "elapsed": 0, "seconds": 90})", u"Clear", true, true,
         u"Math: Clear"},
        {R"({"key": "Math", "status": "partial", "seconds": 0})", u"Partial", true, true,
         u"Math: Partial"},
        {R"({"key": "Math", "status": "unknown"})", u"", true, true, u"Math"},
        {R"({"key": "Math", "status": "not_asked", "seconds": 70})", u"Not asked", true, true,
         u"Math: Not asked"},
        {R"({"key": "Math", "name": "", "status": "missing", "seconds": 70})", u"Missing", true,
         true, u"Missing"},
        {R"({"key": "Math", "status": "skipped", "seconds": 1e308})", u"16666666667 min", false,
         false, u"Math: Skipped"},
    };
    // Rounding rules in the rows: 0.3 s is lifted to 1 s, 59.4 stays in seconds, and 150 s is 2.5
    // minutes and reads 3 min. An `elapsed` of 0 hides the 90 in `seconds` and collapses the tile.
    // 1e308 is capped at 1e12 seconds, which is 16666666667 minutes.
    for (const Case& k : cases) {
        // Index 3 is the Math stage, so every row's part must use the key "Math". Under another
        // key the check would silently run on the placeholder.
        const auto stage = FD::caseStages(
            framework((QByteArray(R"({"parts": [)") + k.part + "]}").constData()))[3];
        EXPECT_EQ(FD::caseDetail(stage), QString::fromUtf16(k.detail)) << k.part;
        EXPECT_EQ(FD::caseCollapsed(stage), k.collapsed) << k.part;
        // The title appears somewhere above 80 and no later than 92 on a timed tile. The next
        // check uses 92 for every row, so a collapsed tile must not lose its title when it gets
        // wider.
        EXPECT_EQ(FD::caseShowsTitle(FD::caseTimed(stage), 80), k.titleAt80) << k.part;
        EXPECT_TRUE(FD::caseShowsTitle(FD::caseTimed(stage), 92)) << k.part;
        // The label joins name and status title with a colon only when both are non-empty: an
        // unknown status gives "Math" alone, and an empty name gives "Missing" alone.
        EXPECT_EQ(FD::caseAccessibilityLabel(stage), QString::fromUtf16(k.label)) << k.part;
    }
}

// The span is `case_end` minus `case_start` when that is positive. Otherwise it is the sum of the
// stage durations, 200 + 400 = 600 in the third row where `elapsed` replaces `seconds`, and with
// nothing to add it is 1, so later divisions by the span have a divisor that is not zero.
TEST(FrameworkDiagram, CaseAxisTicksAndMetaLine) {
    struct Case {
        const char* json;
        double span, step;
        QStringList ticks;
    } cases[] = {
        {R"({"parts": []})", 1, 60, {}},
        {R"({"case_start": 100, "case_end": 1000, "parts": []})",
         900,
         120,
         {u"0:00"_qs, u"2:00"_qs, u"4:00"_qs, u"6:00"_qs, u"8:00"_qs, u"10:00"_qs, u"12:00"_qs,
          u"14:00"_qs}},
        {R"({"case_start": 100, "case_end": 100, "parts": [{"key": "Clarify", "seconds": 200},
            {"key": "Math", "elapsed": 400, "seconds": 5}]})",
         600,
         120,
         {u"0:00"_qs, u"2:00"_qs, u"4:00"_qs, u"6:00"_qs, u"8:00"_qs}},
        {R"({"case_start": 900, "case_end": 100, "parts": [{"key": "Clarify", "seconds": 61}]})",
         61,
         60,
         {u"0:00"_qs}},
        {R"({"case_start": 0, "case_end": 1500, "parts": []})",
         1500,
         300,
         {u"0:00"_qs, u"5:00"_qs, u"10:00"_qs, u"15:00"_qs, u"20:00"_qs}},
    };
    // The end itself gets no tick, and neither does a mark too close to it: a span of 61 leaves
    // out 1:00, and a span of 1 leaves out even 0:00. With 900 the last mark, 14:00 at 840, is far
    // enough away to stay.
    for (const Case& k : cases) {
        const auto f = framework(k.json);
        const auto axis = FD::caseAxis(f, FD::caseStages(f));
        EXPECT_EQ(axis.span, k.span) << k.json;
        EXPECT_EQ(axis.step, k.step) << k.json;
        QStringList labels;
        for (const auto& t : FD::caseTicks(axis, 600))
            labels << t.label;
        EXPECT_EQ(labels, k.ticks) << k.json;
    }
    // `parts` is absent altogether here, and the axis still works from the two bounds alone.
    const auto f = framework(R"({"case_start": 100, "case_end": 1000})");
    const auto ticks = FD::caseTicks(FD::caseAxis(f, FD::caseStages(f)), 600);
    EXPECT_NEAR(ticks[1].x, 120.0 / 900 * 600, 1e-9);
    EXPECT_EQ(ticks.last().x, 840.0 / 900 * 600);
    // The last tick at 840 of 900 would sit at 93.3 on an axis 100 wide. It is pulled back to 70
    // so that its label has 30 points left before the edge.
    EXPECT_EQ(FD::caseTicks(FD::caseAxis(f, FD::caseStages(f)), 100).last().x, 70)
        << "at most W - 30";
    EXPECT_EQ(FD::caseFlow(f).value(u"spanLabel"_qs).toString(), u"15:00");
    // An empty framework has the fallback span of 1 second, and the label states it as such.
    EXPECT_EQ(FD::caseFlow(framework(R"({})")).value(u"spanLabel"_qs).toString(), u"0:01");

    // A corrupt span holds billions of ticks; the axis gets no more than it has points.
    const auto corrupt = framework(R"({"case_start": 0, "case_end": 1e12})");
    const auto corruptAxis = FD::caseAxis(corrupt, FD::caseStages(corrupt));
    // 1e12 seconds in steps of 300 make about 3.3 billion ticks. The count is more than a signed
    // 32-bit integer can hold, so it must not be narrowed to one.
    EXPECT_GT(corruptAxis.ticks, 3e9);
    // One tick per point of width plus the one at zero gives 601. Without this bound the builder
    // would try to allocate billions of labels.
    EXPECT_LE(FD::caseTicks(corruptAxis, 600).size(), 601);
    for (const auto& t : FD::caseTicks(corruptAxis, 600))
        ASSERT_TRUE(std::isfinite(t.x));
    // With a width that is not a number the bound cannot be derived from it, so the result has to
    // collapse to one tick or none.
    EXPECT_TRUE(FD::caseTicks(corruptAxis, std::nan("")).size() <= 1);

    // Codes are matched exactly and unrecognised ones are dropped together with their separator:
    // "turnaround" disappears from the second row without leaving a leading dot, and the
    // capitalised "Profitability" with "space" leaves an empty line.
    const struct {
        const char* json;
        const char16_t* meta;
    } metas[] = {
        {R"({"case_type": "profitability", "format": "mixed"})",
         u"Profitability case · Mixed lead"},
        {R"({"case_type": "turnaround", "industry": "cpg", "format": "interviewer_led"})",
         u"Consumer goods · Interviewer-led"},
        {R"({"case_type": "m_and_a", "industry": "public_nonprofit_education", "format": "candidate_led"})",
         u"M&A case · Public sector · Candidate-led"},
        {R"({"case_type": "Profitability", "industry": "space"})", u""},
        {R"({})", u""},
    };
    for (const auto& m : metas)
        EXPECT_EQ(FD::caseMetaLine(framework(m.json)), QString::fromUtf16(m.meta)) << m.json;
}

// A column finds its part by key first and then by name, both ignoring case. The lookup, the
// circle sizes and the finished columns are checked in that order, since each builds on the one
// before.
TEST(FrameworkDiagram, PastPresentFutureColumnsCirclesAndColours) {
    const auto byKey = framework(
        R"({"scheme": "ppf", "parts": [{"key": "past"}, {"key": "PRESENT"}, {"key": "Future"}]})");
    const auto byName = framework(
        R"({"scheme": "ppf", "parts": [{"key": "p1", "name": "past"}, {"key": "p2", "name": "Present"},
        {"key": "p3", "name": "FUTURE"}, {"key": "future", "name": "x"}]})");
    for (const QString& h : FD::ppfHeadings()) {
        EXPECT_TRUE(FD::ppfColumnPart(byKey, h)) << h.toStdString();
        EXPECT_TRUE(FD::ppfColumnPart(byName, h)) << h.toStdString();
    }
    // The third part is named "FUTURE" and comes earlier in the list, but the fourth has the key.
    // A single pass testing key or name for each part in turn would return the wrong one.
    EXPECT_EQ(FD::ppfColumnPart(byName, u"Future"_qs)->key.toString(), u"future")
        << "the key is looked at first";
    EXPECT_EQ(FD::ppfColumnPart(byName, u"Past"_qs)->key.toString(), u"p1");
    EXPECT_FALSE(FD::ppfColumnPart(framework(R"({"parts": [{"key": "p3"}]})"), u"Future"_qs));

    // The diameter is 40 plus 70 times the share, held between 40 and 96: 0.2 gives 54, 0.5 gives
    // 75, and 0.8 already reaches 96. A missing part is a fixed 56 even with a share of 0.9.
    // Orders 1 to 6 have a circled digit, and others, such as 7, 0 and -2, get no prefix.
    const struct {
        const char* part;
        double diameter;
        const char16_t* prefix;
    } circles[] = {
        {R"({"key": "past", "share": 0.2})", 54, u""},
        {R"({"key": "past", "share": 0.5, "order": 3})", 75, u"\u2462 "},
        {R"({"key": "past"})", 40, u""},
        {R"({"key": "past", "share": 1.0, "order": 1})", 96, u"\u2460 "},
        {R"({"key": "past", "share": 0.8, "order": 6})", 96, u"\u2465 "},
        {R"({"key": "past", "share": -1, "order": 7})", 40, u""},
        {R"({"key": "past", "share": 7, "order": 0})", 96, u""},
        {R"({"key": "past", "share": 1e308, "order": -2})", 96, u""},
        {R"({"key": "past", "share": 0.9, "status": "missing", "order": 2})", 56, u"\u2461 "},
    };
    for (const auto& k : circles) {
        // The optional is dereferenced without a check, so each row must keep the key "past" for
        // the lookup to find it.
        const auto part = *FD::ppfColumnPart(
            framework((QByteArray(R"({"parts": [)") + k.part + "]}").constData()), u"Past"_qs);
        EXPECT_EQ(FD::ppfDiameter(part), k.diameter) << k.part;
        EXPECT_EQ(FD::ppfOrderPrefix(part), QString::fromUtf16(k.prefix)) << k.part;
    }

    // The columns are fixed by the headings and not by the parts: "Other" matches none and is
    // ignored, and Future is still there without a part.
    const QVariantList columns = FD::ppfCircles(framework(R"({"note": "n", "parts": [
        {"key": "Past", "status": "clear", "order": 2, "seconds": 83, "at": 12.0, "snippet": "Then"},
        {"key": "Present", "status": "missing", "at": 40, "seconds": 5},
        {"key": "Other"}]})"))
                                     .value(u"columns"_qs)
                                     .toList();
    ASSERT_EQ(columns.size(), 3);
    const QVariantMap past = columns[0].toMap(), present = columns[1].toMap(),
                      future = columns[2].toMap();
    // The prefix brings its own trailing space, so prefix and time can be put side by side and an
    // absent prefix leaves no gap.
    EXPECT_EQ(past.value(u"prefix"_qs).toString() + past.value(u"time"_qs).toString(),
              u"\u2461 1:23");
    EXPECT_EQ(past.value(u"text"_qs).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(past.value(u"fill"_qs).value<QColor>(), Palette::positive());
    EXPECT_EQ(past.value(u"seekTo"_qs).toDouble(), 12.0);
    EXPECT_TRUE(past.value(u"enabled"_qs).toBool());
    EXPECT_EQ(past.value(u"leading"_qs).toInt(), 0);
    EXPECT_EQ(present.value(u"leading"_qs).toInt(), 14);
    EXPECT_EQ(present.value(u"diameter"_qs).toDouble(), 56);
    EXPECT_FALSE(present.value(u"fill"_qs).isValid()) << "a missing part has no fill";
    EXPECT_EQ(present.value(u"dashed"_qs).value<QColor>(), Palette::danger());
    EXPECT_EQ(present.value(u"text"_qs).value<QColor>(), Palette::danger());
    EXPECT_FALSE(present.value(u"enabled"_qs).toBool())
        << "a missing part cannot be played even with a time";
    // `hasPart` is what tells this column from one whose part exists with the status missing, as
    // Present does; the status text is the same for both.
    EXPECT_FALSE(future.value(u"hasPart"_qs).toBool());
    EXPECT_EQ(future.value(u"status"_qs).toString(), u"missing")
        << "a column without a part reads MISSING";
    EXPECT_EQ(future.value(u"snippet"_qs).toString(), QString());
    EXPECT_EQ(
        (QList<bool>{past.value(u"divider"_qs).toBool(), present.value(u"divider"_qs).toBool(),
                     future.value(u"divider"_qs).toBool()}),
        (QList<bool>{true, true, false}))
        << "dividers after the first two columns only";

    // The circles do not use the shared tile colours. Unknown and dropped are amber text without a
    // fill here, while `tilePalette` gives them sand and danger, so changing the shared palette
    // does not stand in for changing these.
    const struct {
        const char* status;
        QColor text;
        std::optional<QColor> fill;
    } looks[] = {{"partial", Palette::amber(), Palette::amberTint()},
                 {"unknown", Palette::amber(), std::nullopt},
                 {"dropped", Palette::amber(), std::nullopt}};
    for (const auto& l : looks) {
        const QVariantMap col =
            FD::ppfCircles(framework((QByteArray(R"({"parts": [{"key": "past", "status": ")") +
                                      l.status + "\"}]}")
                                         .constData()))
                .value(u"columns"_qs)
                .toList()[0]
                .toMap();
        EXPECT_EQ(col.value(u"text"_qs).value<QColor>(), l.text) << l.status;
        EXPECT_EQ(col.value(u"fill"_qs).isValid(), l.fill.has_value()) << l.status;
        if (l.fill)
            EXPECT_EQ(col.value(u"fill"_qs).value<QColor>(), *l.fill) << l.status;
        EXPECT_FALSE(col.value(u"dashed"_qs).isValid()) << l.status;
    }

    // The circled digits come from a face that has every one of them.
    QFont digits(FD::circledDigitFamily());
    // Without this Qt may fill gaps from other installed fonts, and the check would no longer
    // speak for the named family alone.
    digits.setStyleStrategy(QFont::NoFontMerging);
    const QRawFont raw = QRawFont::fromFont(digits);
    for (char32_t d = 0x2460; d <= 0x2465; ++d)
        EXPECT_TRUE(raw.supportsCharacter(d)) << FD::circledDigitFamily().toStdString();
}

// Like `framework` above, but for the chapter's issue tree. The text is spliced in as bytes, so it
// must be a complete JSON value.
MeetingAnalysis::IssueTree treeOf(const QByteArray& json) {
    const MeetingAnalysis a = MeetingAnalysis::fromJson(
        QJsonDocument::fromJson(R"({"chapters": [{"n": 0, "issue_tree": )" + json + "}]}")
            .object());
    return a.chapters.value(0).issueTree.value_or(MeetingAnalysis::IssueTree{});
}

// Covers the answer sentence, which is rich text, and then the branch rows with their colours and
// times.
TEST(FrameworkDiagram, IssueTreeAnswerSentenceBranchesAndClicks) {
    // A full stop is added only where the text has none. The branch clause needs a branch, so
    // `opened` alone adds nothing, and an absent `opened` reads as explored. The last row shows
    // that document text is escaped before the builder's own bold tags go around it: `&amp;`
    // becomes `&amp;amp;` and a line break becomes `<br>`. Unescaped, the text would be taken as
    // markup.
    const struct {
        const char* answer;
        const char16_t* styled;
    } sentences[] = {
        {R"({"text": "Rent went up."})", u"Rent went up."},
        {R"({"text": "Rent went up"})", u"Rent went up."},
        {R"({"text": "Rent", "branch": "Costs"})",
         u"Rent. It sat under <b>Costs</b>, a branch you explored."},
        {R"({"text": "Rent", "branch": "Costs", "opened": true})",
         u"Rent. It sat under <b>Costs</b>, a branch you explored."},
        {R"({"text": "Rent", "branch": "Costs", "opened": false})",
         u"Rent. It sat under <b>Costs</b>, the branch you didn\u2019t open."},
        {R"({"text": "Rent", "opened": false})", u"Rent."},
        {R"({"text": "<img src=http://127.0.0.1/x> &amp;", "branch": "<b>Costs</b>\nand more"})",
         u"&lt;img src=http://127.0.0.1/x&gt; &amp;amp;. It sat under "
         u"<b>&lt;b&gt;Costs&lt;/b&gt;<br>and more</b>, a branch "
         u"you explored."},
    };
    for (const auto& s : sentences) {
        const QVariantMap tree =
            FD::issueTree(treeOf(QByteArray(R"({"root": "Why?", "answer": )") + s.answer + "}"));
        EXPECT_EQ(tree.value(u"answer"_qs).toString(), QString::fromUtf16(s.styled)) << s.answer;
        EXPECT_TRUE(tree.value(u"hasAnswer"_qs).toBool());
        // None of the sentences has an `at`, and having an answer must not by itself make it
        // playable.
        EXPECT_FALSE(tree.value(u"answerTimed"_qs).toBool());
    }
    EXPECT_FALSE(FD::issueTree(treeOf(R"({"root": ""})")).value(u"hasAnswer"_qs).toBool());

    // Four top branches cover a filled look, the not-asked look, the missing look and a status
    // nobody knows. Revenue also nests two levels deeper, to show where the tree is cut.
    const QVariantMap tree = FD::issueTree(treeOf(R"({"root": "Why?", "note": "n",
        "answer": {"text": "a", "at": 88},
        "nodes": [
            {"label": "Revenue", "status": "clear", "at": 36.5, "note": "",
             "children": [{"label": "Visits", "status": "partial", "note": "hidden",
                           "children": [{"label": "Deeper", "status": "clear"}]}]},
            {"label": "Costs", "status": "not_asked", "note": "Not opened"},
            {"label": "Rivals", "status": "missing"},
            {"label": "Other", "status": "weird"}]})"));
    EXPECT_EQ(tree.value(u"answerSeekTo"_qs).toDouble(), 88);
    const QVariantList branches = tree.value(u"branches"_qs).toList();
    ASSERT_EQ(branches.size(), 4);
    const QVariantMap revenue = branches[0].toMap();
    EXPECT_EQ(revenue.value(u"seekTo"_qs).toDouble(), 36.5);
    EXPECT_TRUE(revenue.value(u"timed"_qs).toBool());
    EXPECT_EQ(revenue.value(u"fill"_qs).value<QColor>(), Palette::positiveTint());
    const QVariantList children = revenue.value(u"children"_qs).toList();
    ASSERT_EQ(children.size(), 1);
    // "Deeper" is dropped without a trace. The key is absent from the map and not just an empty
    // list, unlike at the top level, where a childless branch still has `children`.
    EXPECT_FALSE(children[0].toMap().contains(u"children"_qs)) << "only two levels";
    EXPECT_FALSE(children[0].toMap().contains(u"note"_qs)) << "a sub-branch never shows its note";
    EXPECT_EQ(children[0].toMap().value(u"fill"_qs).value<QColor>(), Palette::amberTint());
    const QVariantMap costs = branches[1].toMap();
    EXPECT_EQ(costs.value(u"fill"_qs).value<QColor>(), Palette::paperSunken());
    EXPECT_EQ(costs.value(u"border"_qs).value<QColor>(), Palette::hairlineStrong());
    EXPECT_FALSE(costs.value(u"timed"_qs).toBool());
    EXPECT_FALSE(costs.value(u"seekTo"_qs).isValid());
    EXPECT_TRUE(costs.value(u"children"_qs).toList().isEmpty()) << "absent children count as none";
    // The unknown word "weird" is drawn exactly like a missing branch: no fill, with a danger
    // border and note.
    for (int i : {2, 3}) {
        const QVariantMap b = branches[i].toMap();
        EXPECT_FALSE(b.value(u"fill"_qs).isValid()) << i;
        EXPECT_EQ(b.value(u"border"_qs).value<QColor>(), Palette::danger()) << i;
        EXPECT_EQ(b.value(u"noteColor"_qs).value<QColor>(), Palette::danger()) << i;
    }
}

TEST(FrameworkDiagram, HypothesisCirclesBoxesAndTimes) {
    // Each circle is compared as a whole, so a new member of `StepCircle` has to be given in every
    // row here. The last row shows again that "Clear" is not "clear": it falls through to the look
    // of a missing step.
    const struct {
        const char16_t* status;
        FD::StepCircle circle;
    } circles[] = {
        {u"clear", {Palette::positive(), std::nullopt, 0, false, u"\u2713"_qs, QColor(Qt::white)}},
        {u"partial",
         {Palette::paperRaised(), Palette::amber(), 2, false, u"!"_qs, Palette::amber()}},
        {u"not_asked",
         {Palette::paperRaised(), Palette::hairlineStrong(), 1.5, true, u"\u2013"_qs,
          Palette::inkSubtle()}},
        {u"unknown",
         {Palette::sand(), Palette::hairlineStrong(), 1.5, false, {}, Palette::inkSubtle()}},
        {u"missing",
         {Palette::paperRaised(), Palette::danger(), 1.5, true, u"\u00D7"_qs, Palette::danger()}},
        {u"dropped",
         {Palette::paperRaised(), Palette::danger(), 1.5, true, u"\u00D7"_qs, Palette::danger()}},
        {u"Clear",
         {Palette::paperRaised(), Palette::danger(), 1.5, true, u"\u00D7"_qs, Palette::danger()}},
    };
    for (const auto& k : circles)
        EXPECT_EQ(FD::stepCircle(QString::fromUtf16(k.status)), k.circle)
            << QString::fromUtf16(k.status).toStdString();
    EXPECT_EQ(FD::boxTone(u"good"_qs), std::pair(Palette::positive(), Palette::positiveTint()));
    // The tone must match "good" exactly. Neither case nor a trailing space is forgiven, and
    // everything else, the empty string included, is amber.
    for (const QString& tone : {u"Good"_qs, u"good "_qs, u"bad"_qs, QString()})
        EXPECT_EQ(FD::boxTone(tone), std::pair(Palette::amber(), Palette::amberTint()))
            << tone.toStdString();

    const MeetingAnalysis a =
        MeetingAnalysis::fromJson(QJsonDocument::fromJson(R"({"chapters": [{"n": 0, "hypothesis": {
        "steps": [{"key": "state"}, {"key": "test", "name": "", "at": 75, "status": "missing", "note": "x"},
                  {"key": "drop", "status": "dropped", "note": "y"}],
        "boxes": [{"tone": "good", "title": "Worked", "text": "t"}, {"tone": "GOOD", "title": "Next", "text": "u"}]}}]})")
                                      .object());
    // Dereferences the decoded hypothesis directly, which relies on the chapter JSON above having
    // one.
    const QVariantMap track = FD::hypothesisTrack(*a.chapters[0].hypothesis);
    const QVariantList steps = track.value(u"steps"_qs).toList();
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[0].toMap().value(u"title"_qs).toString(), u"state") << "no name: the key";
    EXPECT_EQ(steps[0].toMap().value(u"time"_qs).toString(), u" ")
        << "a blank line keeps the cells level";
    // The time is a single space and therefore not empty, so whether a step can be played has to
    // be read from `timed` and not from the text.
    EXPECT_FALSE(steps[0].toMap().value(u"timed"_qs).toBool());
    EXPECT_EQ(steps[1].toMap().value(u"title"_qs).toString(), QString())
        << "an empty name is an empty line";
    EXPECT_EQ(steps[1].toMap().value(u"time"_qs).toString(), u"1:15");
    EXPECT_EQ(steps[1].toMap().value(u"seekTo"_qs).toDouble(), 75);
    EXPECT_EQ(steps[1].toMap().value(u"noteColor"_qs).value<QColor>(), Palette::danger());
    // The dropped step has the same circle as a missing one but a muted note, so the note colour
    // cannot be derived from the circle.
    EXPECT_EQ(steps[2].toMap().value(u"noteColor"_qs).value<QColor>(), Palette::inkMuted())
        << "only missing notes are red";
    const QVariantList boxes = track.value(u"boxes"_qs).toList();
    EXPECT_EQ(boxes[0].toMap().value(u"fill"_qs).value<QColor>(), Palette::positiveTint());
    EXPECT_EQ(boxes[1].toMap().value(u"fill"_qs).value<QColor>(), Palette::amberTint());
    EXPECT_EQ(track.value(u"fractions"_qs).toList(), (QVariantList{1.0, 1.0}));
}

TEST(FrameworkDiagram, ChunksBoundTheRowsMadeAtOnce) {
    // Turns the variant lists into pairs of ints that compare and print easily. Each pair is a
    // half-open range, first row included and last excluded, so one range ends where the next
    // begins.
    const auto ranges = [](const QList<qsizetype>& costs, qsizetype budget,
                           qsizetype multiple = 1) {
        QList<std::pair<int, int>> out;
        for (const QVariant& r : FD::chunkRanges(costs, budget, multiple))
            out.append({r.toList().value(0).toInt(), r.toList().value(1).toInt()});
        return out;
    };
    using R = QList<std::pair<int, int>>;
    EXPECT_EQ(ranges({}, 100), (R{{0, 0}})) << "an empty list is one empty chunk";
    EXPECT_EQ(ranges(QList<qsizetype>(250, 1), 100), (R{{0, 100}, {100, 200}, {200, 250}}));
    // 7 + 51 = 58 fits, and the next 51 would make 109, so the first chunk ends at 2. 51 + 1 is
    // closed by the 150, which exceeds the budget alone and still has to go somewhere. Refusing it
    // would stop the split from moving on.
    EXPECT_EQ(ranges({7, 51, 51, 1, 150, 2}, 100), (R{{0, 2}, {2, 4}, {4, 5}, {5, 6}}))
        << "a row costing more than the budget is a chunk of its own";
    // Six rows fit the budget, but a cut there would split a legend line, so the chunk grows to
    // the next multiple of 4. The multiple takes precedence over the budget, and the last chunk
    // may be shorter.
    EXPECT_EQ(ranges(QList<qsizetype>(10, 1), 6, 4), (R{{0, 8}, {8, 10}}))
        << "whole rows of a 4-column legend";
    // A cost of 0 is counted as 1. Otherwise any number of free rows would fit in a single chunk,
    // and the bound on rows made at once would be lost.
    EXPECT_EQ(ranges({0, 0, 0}, 2), (R{{0, 2}, {2, 3}})) << "every row counts";
}

// Numbers no analysis should write, built in code past the decoder: nothing that is not finite
// reaches a layout or a seek.
TEST(FrameworkDiagram, NonFiniteNumbersCountAsAbsent) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    MeetingAnalysis::Framework f;
    // One framework serves three builders: "Past" fills a circle column, "Clarify" and "Structure"
    // fill case stages, and the STAR bar takes all three as they come.
    for (const char16_t* key : {u"Past", u"Clarify", u"Structure"}) {
        FD::Part p;
        p.key = QString::fromUtf16(key);
        p.status = QStringLiteral("clear");
        p.share = nan;
        p.seconds = inf;
        p.elapsed = nan;
        p.at = inf;
        f.parts << p;
    }
    f.caseStart = nan;
    f.caseEnd = inf;
    // The values equal those of an absent number: the floor weight of 6, a time of 0:00 and no
    // seek target, although the status is clear.
    for (const auto& s : FD::starSegments(f)) {
        EXPECT_FALSE(s.seekTo);
        EXPECT_EQ(s.weight, 6);
        EXPECT_EQ(s.duration, u"0:00");
    }
    // Here the width is the bad number and the weights are fine, so the guard cannot sit in the
    // weights alone.
    for (double w : FD::starSegmentWidths({6, 6, 6}, {false, false, false}, nan))
        EXPECT_TRUE(std::isfinite(w));
    const auto stages = FD::caseStages(f);
    EXPECT_EQ(FD::caseDuration(stages[0]), 0) << "neither elapsed nor seconds is a number";
    EXPECT_FALSE(FD::caseTappable(stages[0]));
    for (double w : FD::caseTileWidths(stages, 500))
        EXPECT_TRUE(std::isfinite(w));
    // Both bounds are unusable and the durations add up to 0, so the axis ends at its last
    // fallback of 1.
    EXPECT_EQ(FD::caseAxis(f, stages).span, 1);
    EXPECT_EQ(FD::ppfDiameter(f.parts[0]), 40);
    const QVariantMap past = FD::ppfCircles(f).value(u"columns"_qs).toList()[0].toMap();
    EXPECT_FALSE(past.value(u"enabled"_qs).toBool());
    EXPECT_EQ(past.value(u"time"_qs).toString(), u"0:00");

    MeetingAnalysis::IssueTree tree;
    // The members are set by position, so a change to their order in the struct would move these
    // numbers to other fields. The same holds for the answer and the ledger entry below.
    tree.nodes << MeetingAnalysis::IssueTree::Node{u"a"_qs, u"clear"_qs, {}, nan, inf, {}, {}};
    tree.answer = MeetingAnalysis::IssueTree::Answer{u"x"_qs, {}, {}, nan};
    const QVariantMap t = FD::issueTree(tree);
    EXPECT_FALSE(t.value(u"answerTimed"_qs).toBool());
    EXPECT_FALSE(t.value(u"branches"_qs).toList()[0].toMap().value(u"timed"_qs).toBool());

    MeetingAnalysis::Ledger ledger;
    ledger.raised << MeetingAnalysis::Ledger::Ask{u"a"_qs, u"clear"_qs, -inf, {}};
    const QVariantMap row = FD::ledger(ledger).value(u"raised"_qs).toList()[0].toMap();
    EXPECT_FALSE(row.value(u"seekTo"_qs).isValid());
    // The row's time is blank and not 0:00, as for an ask that has no time at all.
    EXPECT_EQ(row.value(u"time"_qs).toString(), QString());

    // A point without a finite time plays from its chapter's start.
    MeetingAnalysis::Chapter chapter;
    chapter.start = 95;
    chapter.end = 200;
    chapter.verdict = MeetingAnalysis::Verdict::CouldImprove;
    MeetingAnalysis::Point point;
    point.at = nan;
    chapter.points = QList<MeetingAnalysis::Point>{point};
    // The chapter is passed on its own beside an empty analysis, so the start of 95 can only come
    // from the chapter handed in.
    const auto card = ChapterCard::build(MeetingAnalysis{}, chapter);
    EXPECT_EQ(card.points[0].at, 95);
}

// Sizes far past any real analysis: every builder returns its whole result at once.
TEST(FrameworkDiagram, HostileSizesBuildWhole) {
    const QString longText(10000, u'w');
    QJsonArray parts, nodes, raised, missed, steps;
    // Every seventh key is "CLARIFY", which makes 72 duplicates of one stage. Shares cycle through
    // -1, 0 and 1, and orders alternate between 2^62 and values of 0 or below. The snippets mix
    // right-to-left text, an emoji, markup and a line break, and grow with the index.
    for (int i = 0; i < 500; ++i)
        parts.append(QJsonObject{
            {"key", i % 7 ? QStringLiteral("k%1").arg(i) : u"CLARIFY"_qs},
            {"share", i % 3 - 1},
            {"order", i % 2 ? 4611686018427387904.0 : -i},
            {"seconds", i},
            {"at", i},
            {"snippet",
             u"\u05E9\u05DC\u05D5\u05DD \U0001F600 <b>&amp;</b>\n"_qs + longText.left(i)}});
    // Ten levels wrapped around a leaf, placed as the first child of every branch below, so that
    // the cut at two levels is met 300 times.
    QJsonObject deep{{"label", "leaf"}};
    for (int level = 0; level < 10; ++level)
        deep = QJsonObject{{"label", "level"}, {"children", QJsonArray{deep}}};
    for (int b = 0; b < 300; ++b) {
        QJsonArray children;
        for (int c = 0; c < 50; ++c)
            children.append(c == 0 ? deep
                                   : QJsonObject{{"label", longText.left(c)}, {"status", "clear"}});
        nodes.append(QJsonObject{
            {"label", longText}, {"status", "partial"}, {"at", b}, {"children", children}});
    }
    for (int i = 0; i < 1000; ++i) {
        // The label contains the same dot that the card uses to split a point's label into tag and
        // text.
        raised.append(QJsonObject{{"label", QStringLiteral("Ask %1 · more · more").arg(i)},
                                  {"status", "clear"},
                                  {"at", i}});
        missed.append(QJsonObject{{"label", longText.left(i)}});
        steps.append(QJsonObject{{"key", QString::number(i)}, {"status", "partial"}, {"at", i}});
    }
    const QJsonObject chapter{
        {"n", 0},
        {"verdict", "could_improve"},
        {"framework",
         QJsonObject{{"scheme", "case"}, {"parts", parts}, {"case_start", 5}, {"case_end", 1e12}}},
        {"issue_tree",
         QJsonObject{{"root", ""},
                     {"nodes", nodes},
                     {"answer", QJsonObject{{"text", longText}, {"branch", "<img>"}}}}},
        {"ledger", QJsonObject{{"raised", raised}, {"missed", missed}}},
        {"hypothesis", QJsonObject{{"steps", steps}}},
        {"points", QJsonArray{QJsonObject{{"kind", "framework"}, {"label", "a · b · c"}},
                              QJsonObject{{"kind", "issue_tree"}}, QJsonObject{{"kind", "ledger"}},
                              QJsonObject{{"kind", "hypothesis"}}}}};
    const MeetingAnalysis a =
        MeetingAnalysis::fromJson(QJsonObject{{"chapters", QJsonArray{chapter}}});
    // A single build makes all four diagrams, one per point, from the chapter they share.
    const auto card = ChapterCard::build(a, a.chapters[0]);
    ASSERT_EQ(card.points.size(), 4);
    EXPECT_EQ(card.points[0].diagram, u"case");
    EXPECT_EQ(card.points[0].tag, u"a") << "cut at the first separator";
    EXPECT_EQ(card.points[0].tagText, u"b · c");
    EXPECT_EQ(card.points[0].diagramValues.value(u"flow"_qs).toList().size(), 5)
        << "five stages of 500 parts";
    const QVariantList branches = card.points[1].diagramValues.value(u"branches"_qs).toList();
    ASSERT_EQ(branches.size(), 300);
    EXPECT_EQ(branches[0].toMap().value(u"children"_qs).toList().size(), 50);
    // The ranges come ready with the diagram values, so a view can create 300 branches in steps.
    // The last one, 296 to 300, is a full four because 300 divides evenly.
    const QVariantList treeChunks = card.points[1].diagramValues.value(u"branchChunks"_qs).toList();
    EXPECT_EQ(treeChunks.size(), 75) << "four branches of 50 sub-branches a chunk";
    EXPECT_EQ(treeChunks.last().toList(), (QVariantList{296, 300}));
    EXPECT_EQ(card.points[2].diagramValues.value(u"raised"_qs).toList().size(), 1000);
    // The ledger has more rows than the tree has branches but far fewer chunks, because an ask has
    // no sub-branches adding to its cost.
    EXPECT_EQ(card.points[2].diagramValues.value(u"raisedChunks"_qs).toList().size(), 4);
    EXPECT_EQ(card.points[3].diagramValues.value(u"steps"_qs).toList().size(), 1000);

    // The same 500 parts are read again under another scheme. The STAR bar keeps every part,
    // repeated keys included, where the case flow reduced them to five stages.
    MeetingAnalysis::Framework star = a.chapters[0].framework.value();
    star.scheme = u"star"_qs;
    EXPECT_EQ(FD::starBar(star).value(u"segments"_qs).toList().size(), 500);
    // The 499 gaps of 4 already need 1996 of the 800 available, so the room left to share out is
    // negative before any weight is applied.
    for (double w : FD::starSegmentWidths(QList<double>(500, 1e12), QList<bool>(500, false), 800))
        ASSERT_TRUE(std::isfinite(w));
    // No key or name here matches a heading, so all three columns are the ones without a part.
    EXPECT_EQ(FD::ppfCircles(star).value(u"columns"_qs).toList().size(), 3);
}

}  // namespace
}  // namespace tessarine
