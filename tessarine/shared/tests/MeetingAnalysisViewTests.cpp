// The questions the chapter pages ask of a document.

#include <gtest/gtest.h>

#include "shared/MeetingAnalysis.h"

using namespace tessarine;
using MA = MeetingAnalysis;

namespace {

MA::Chapter chapterOf(double start, double end, MA::Verdict verdict = MA::Verdict::Quiet,
                      std::optional<QStringList> pointKinds = std::nullopt) {
    MA::Chapter c{.start = start, .end = end, .verdict = verdict};
    if (pointKinds) {
        c.points = QList<MA::Point>();
        for (const QString& kind : *pointKinds)
            c.points->append(MA::Point{.kind = kind});
    }
    return c;
}

MA::Turn turn(const QString& speaker, std::optional<QString> label, double start = 0,
              double end = 0) {
    MA::Turn t{.id = u"t", .speaker = speaker, .start = start, .end = end, .text = u"hi"};
    if (label)
        t.label = CanonicalText(*label);
    return t;
}

}  // namespace

TEST(MeetingAnalysisViews, TimelineLengthIsAtLeastOneSecond) {
    const struct {
        double duration;
        QList<double> chapterEnds;
        double expected;
    } cases[] = {
        {0, {}, 1}, {0.5, {}, 1}, {1800, {600, 1812.5}, 1812.5}, {1800, {900, 1700}, 1800}};
    for (const auto& c : cases) {
        MA d{.duration = c.duration};
        for (double end : c.chapterEnds)
            d.chapters.append(chapterOf(0, end));
        EXPECT_EQ(d.effectiveDuration(), c.expected);
    }
    EXPECT_EQ(MA::empty().effectiveDuration(), 1);
}

TEST(MeetingAnalysisViews, CoachedChaptersAndPointCounts) {
    using V = MA::Verdict;
    const struct {
        MA::Chapter chapter;
        bool coached;
    } cases[] = {
        {chapterOf(0, 1, V::WentWell), true},
        {chapterOf(0, 1, V::CouldImprove, QStringList{"reflect", "reflect"}), false},
        {chapterOf(0, 1, V::Quiet, QStringList{"judgment", "judgment"}), false},
        {chapterOf(0, 1, V::Unknown), false},
        {chapterOf(0, 1, V::CouldImprove, QStringList{"reflect", "judgment"}), true},
        {chapterOf(0, 1, V::WentWell, QStringList{}), true},
    };
    MA d;
    for (const auto& c : cases) {
        EXPECT_EQ(c.chapter.isCoached(), c.coached);
        d.chapters.append(c.chapter);
    }
    d.chapters.append(chapterOf(0, 1, V::Quiet, QStringList{"Reflect"}));
    EXPECT_EQ(d.coachedChapters().size(), 3);
    EXPECT_EQ(d.coachedChapters()[1].points->size(), 2);
    EXPECT_EQ(d.pointCount(), 7);
    EXPECT_EQ(d.reflectPointCount(), 3);  // "Reflect" counts as a point, not as a reflect point
    EXPECT_EQ(d.chapters[4].reflectPoints().size(), 1);
}

TEST(MeetingAnalysisViews, TheChapterAtAMomentFallsForwardOverGaps) {
    const MA d{.chapters = {chapterOf(0, 60), chapterOf(90, 120)}};
    const struct {
        double at;
        std::optional<double> start;
    } cases[] = {{0, 0},  {59.9, 0},           {60, 90},           {75, 90}, {90, 90},
                 {-5, 0}, {120, std::nullopt}, {200, std::nullopt}};
    for (const auto& c : cases) {
        const auto found = d.chapter(c.at);
        EXPECT_EQ(found ? std::optional(found->start) : std::nullopt, c.start) << c.at;
    }
    EXPECT_FALSE(MA().chapter(0));
}

TEST(MeetingAnalysisViews, SpeakerNamesAndThePlainTranscript) {
    MA d;
    d.speakerNames = QMap<QString, CanonicalText>{{"S1", u"Dana"}, {"S2", u""}};
    const QMap<QString, QString> overrides{{"S1", ""}, {"S3", "Priya"}};
    const struct {
        MA::Turn turn;
        std::optional<QMap<QString, QString>> overrides;
        QString name;
    } cases[] = {
        {turn("Me", "S1"), overrides, "You"},
        {turn("Them", std::nullopt), overrides, "Them"},
        {turn("Them", ""), overrides, "Them"},
        {turn("Them", "S1"), overrides, "Dana"},  // an empty override is passed over
        {turn("Them", "S3"), overrides, "Priya"},
        {turn("Them", "S1"), QMap<QString, QString>{{"S1", "Dee"}}, "Dee"},
        {turn("Them", "S2"), std::nullopt, ""},
        {turn("Them", "S9"), std::nullopt, "S9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.speakerName(c.turn, c.overrides), c.name);

    d.turns = {turn("Me", std::nullopt), turn("Them", "S1")};
    d.transcriptText = CanonicalText(u"  \n\n ");
    EXPECT_EQ(d.plainTranscript(), "You: hi\nDana: hi");
    d.transcriptText = CanonicalText(u" words \n");
    EXPECT_EQ(d.plainTranscript(), " words \n");
    EXPECT_EQ(MA::empty().plainTranscript(), "");
}

TEST(MeetingAnalysisViews, TurnTimesCountUnlessEstimated) {
    MA d{.turns = {turn("Me", std::nullopt, 0, 0)}};
    EXPECT_FALSE(d.hasTurnTimes());
    d.turns.append(turn("Them", std::nullopt, 0, 2));
    EXPECT_TRUE(d.hasTurnTimes());
    d.timing = CanonicalText(u"Estimated");
    EXPECT_TRUE(d.hasTurnTimes());
    d.timing = CanonicalText(u"estimated");
    EXPECT_FALSE(d.hasTurnTimes());
    EXPECT_FALSE(d.hasSingleSpeakerLabel());
    d.speakerLabels = CanonicalText(u"single");
    EXPECT_TRUE(d.hasSingleSpeakerLabel());
}
