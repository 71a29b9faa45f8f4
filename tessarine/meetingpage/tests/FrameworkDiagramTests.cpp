// The framework diagrams' shared status words and the STAR bar's segments.

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "design/Palette.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/FrameworkDiagram.h"

namespace tessarine {
namespace {

using design::Palette;
namespace FD = FrameworkDiagram;

MeetingAnalysis::Framework framework(const char* json) {
    const QJsonObject chapter{{"n", 0}, {"framework", QJsonDocument::fromJson(json).object()}};
    const MeetingAnalysis a = MeetingAnalysis::fromJson(QJsonObject{{"chapters", QJsonArray{chapter}}});
    EXPECT_EQ(a.chapters.size(), 1);
    return a.chapters.value(0).framework.value_or(MeetingAnalysis::Framework{});
}

TEST(FrameworkDiagram, StatusWordsTitlesColoursAndTiles) {
    const struct {
        const char16_t* status;
        const char16_t* title;
        QColor color;
        FD::TilePalette tile;
    } cases[] = {
        {u"clear", u"Clear", Palette::positive(), {Palette::positiveTint(), Palette::positive(), std::nullopt}},
        {u"partial", u"Partial", Palette::amber(), {Palette::amberTint(), Palette::amber(), std::nullopt}},
        {u"missing", u"Missing", Palette::danger(), {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"folded", u"Folded in", Palette::inkSubtle(), {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"not_asked", u"Not asked", Palette::inkSubtle(),
         {Palette::paperSunken(), Palette::inkSubtle(), Palette::hairlineStrong()}},
        {u"dropped", u"Dropped", Palette::danger(), {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"unknown", u"", Palette::inkSubtle(), {Palette::sand(), Palette::inkMuted(), std::nullopt}},
        {u"skipped", u"Skipped", Palette::inkSubtle(), {std::nullopt, Palette::danger(), Palette::danger()}},
        {u"Clear", u"Clear", Palette::inkSubtle(), {std::nullopt, Palette::danger(), Palette::danger()}},
    };
    for (const auto& c : cases) {
        const QString status = QString::fromUtf16(c.status);
        EXPECT_EQ(FD::statusTitle(status), QString::fromUtf16(c.title)) << status.toStdString();
        EXPECT_EQ(FD::statusColor(status), c.color) << status.toStdString();
        EXPECT_EQ(FD::tilePalette(status), c.tile) << status.toStdString();
    }
}

TEST(FrameworkDiagram, StarWeightsAndSegmentWidths) {
    const auto f = framework(R"({"scheme": "star", "parts": [
        {"key": "S", "share": 0.5}, {"key": "T"}, {"key": "A", "share": 0.2}, {"key": "R", "share": 0.024},
        {"key": "X", "share": 0.9, "status": "missing"}]})");
    QList<double> weights;
    for (const auto& p : f.parts) weights << FD::starWeight(p);
    EXPECT_EQ(weights, (QList<double>{50, 6, 20, 6, 0})) << "absent and tiny shares weigh 6; a missing part 0";

    EXPECT_EQ(FD::starSegmentWidths({60, 40, 0}, {false, false, true}, 400), (QList<double>{196.8, 131.2, 64}));
    EXPECT_EQ(FD::starSegmentWidths({99, 1}, {false, false}, 100), (QList<double>{99 * 96 / 100.0, 34}))
        << "at least 34";
    EXPECT_EQ(FD::starSegmentWidths({10}, {false}, 0), (QList<double>{34})) << "minimums are kept on a narrow bar";
    EXPECT_TRUE(FD::starSegmentWidths({}, {}, 300).isEmpty());
}

TEST(FrameworkDiagram, StarSegmentsLegendAndSeeking) {
    const auto f = framework(R"({"scheme": "star", "note": "Short result.", "parts": [
        {"key": "S", "name": "Situation", "status": "clear", "seconds": 65.4, "at": 42.5, "snippet": "We had a week."},
        {"key": "T", "status": "partial", "seconds": 20},
        {"key": "A", "status": "missing", "at": 90},
        {"key": "R", "status": "folded"},
        {"key": "Q", "status": "skipped", "at": 12},
        {"key": "U"}]})");
    const auto s = FD::starSegments(f);
    ASSERT_EQ(s.size(), 6);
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
    EXPECT_EQ(s[3].dashed, Palette::hairlineStrong());
    EXPECT_EQ(s[3].text, Palette::inkSubtle());
    EXPECT_EQ(s[4].statusTitle, u"Skipped");
    EXPECT_FALSE(s[4].fill);
    EXPECT_FALSE(s[4].dashed);
    EXPECT_EQ(s[4].seekTo, 12);
    EXPECT_EQ(s[5].statusTitle, QString()) << "unknown has an empty status label";
    EXPECT_EQ(s[5].fill, Palette::sand());
    EXPECT_EQ(s[5].time, u"0:00");

    EXPECT_EQ(FD::starBar(f).value(u"note"_qs).toString(), u"Short result.");
    EXPECT_TRUE(FD::starBar(framework(R"({"parts": []})")).value(u"segments"_qs).toList().isEmpty());

    // A framework point of a chapter with a STAR framework carries the bar.
    const MeetingAnalysis a = MeetingAnalysis::fromJson(QJsonDocument::fromJson(R"({"chapters": [{"n": 0,
        "verdict": "could_improve", "framework": {"parts": [{"key": "S"}]},
        "points": [{"kind": "framework"}, {"kind": "judgment"}]}]})").object());
    const auto card = ChapterCard::build(a, a.chapters.first());
    EXPECT_EQ(card.points[0].diagram, u"star") << "a framework without a scheme is a STAR one";
    EXPECT_EQ(card.points[0].diagramValues.value(u"segments"_qs).toList().size(), 1);
    EXPECT_TRUE(card.points[1].diagramValues.isEmpty());
}

TEST(FrameworkDiagram, LedgerHeadingsMarksAndNotes) {
    const auto ledgerOf = [](const char* json) {
        const MeetingAnalysis a = MeetingAnalysis::fromJson(QJsonDocument::fromJson(
            QByteArray(R"({"chapters": [{"n": 0, "ledger": )") + json + "}]}").object());
        return FD::ledger(a.chapters.value(0).ledger.value_or(MeetingAnalysis::Ledger{}));
    };
    const QVariantMap l = ledgerOf(R"({"raised": [
        {"label": "Budget", "status": "clear", "at": 62}, {"label": "Timeline", "status": "partial"},
        {"label": "Legal", "status": "missing"}, {"label": "Hiring", "status": "unknown"}],
        "missed": [{"label": "Pricing"}, {"label": "Scope"}, {"label": "Team"}]})");
    EXPECT_EQ(l.value(u"raisedHeading"_qs).toString(), u"Raised · 4 of 7");
    EXPECT_EQ(l.value(u"missedHeading"_qs).toString(), u"Didn\u2019t get to · 3");
    EXPECT_EQ(l.value(u"emptyMissed"_qs).toString(), u"No notes before the meeting, so nothing to check against.");
    EXPECT_EQ(l.value(u"note"_qs).toString(), u"Partial means you raised it but left without an answer.");
    const QVariantList raised = l.value(u"raised"_qs).toList();
    const struct {
        const char16_t* mark;
        QColor circle, fill;
        const char16_t* status;
        const char16_t* time;
        bool seeks;
    } rows[] = {{u"\u2713", Palette::positive(), Palette::positiveTint(), u"Clear", u"1:02", true},
                {u"\u2013", Palette::amber(), Palette::amberTint(), u"Partial", u"", false},
                {u"\u00D7", Palette::danger(), Palette::dangerTint(), u"Dropped", u"", false},
                {u"\u00D7", Palette::inkSubtle(), Palette::dangerTint(), u"Dropped", u"", false}};
    ASSERT_EQ(raised.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QVariantMap r = raised[i].toMap();
        EXPECT_EQ(r.value(u"mark"_qs).toString(), QString::fromUtf16(rows[i].mark)) << i;
        EXPECT_EQ(r.value(u"circle"_qs).value<QColor>(), rows[i].circle) << i;
        EXPECT_EQ(r.value(u"fill"_qs).value<QColor>(), rows[i].fill) << i;
        EXPECT_EQ(r.value(u"status"_qs).toString(), QString::fromUtf16(rows[i].status)) << i;
        EXPECT_EQ(r.value(u"time"_qs).toString(), QString::fromUtf16(rows[i].time)) << i;
        EXPECT_EQ(r.value(u"seekTo"_qs).isValid(), rows[i].seeks) << i;
    }
    EXPECT_EQ(raised[0].toMap().value(u"seekTo"_qs).toDouble(), 62);

    const QVariantMap empty = ledgerOf(R"({"from_notes": true})");
    EXPECT_EQ(empty.value(u"raisedHeading"_qs).toString(), u"Raised · 0 of 0");
    EXPECT_EQ(empty.value(u"missedHeading"_qs).toString(), u"Didn\u2019t get to · 0");
    EXPECT_EQ(empty.value(u"emptyMissed"_qs).toString(), u"Everything in your notes came up.");
    EXPECT_TRUE(empty.value(u"note"_qs).toString().startsWith(u"From the notes you wrote for the meeting."));
}

}  // namespace
}  // namespace tessarine
