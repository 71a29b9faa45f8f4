/*
 * Checks the playbook card at three levels: the rules under R that pick the current phase and turn
 * statuses, kinds and metrics into texts, colours and widths; the presenter model that cuts a
 * snapshot down to the rows a card shows; and the QML card drawn in both looks. The snapshots are
 * built by hand with the two builders below, so neither a store nor a backend takes part. The
 * model holds its own copy of a snapshot, so a test that edits one has to set it again before
 * looking. The number checks switch the process-wide locale for a moment and put it back.
 */
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "playbooks/PlaybookMapCard.h"

namespace tessarine::testing {
namespace {

namespace R = PlaybookMapCardRules;
using design::Palette;

// The default focus matches none of the labels the tests give their phases, so a caller that
// leaves it out tests the choice by status alone.
PlaybookCardSnapshot snapshot(QList<PlaybookPhaseSnapshot> phases,
                              const QString& primaryFocus = "Focus") {
    PlaybookCardSnapshot s;
    s.title = QStringLiteral("Land a staff role");
    s.kind = QStringLiteral("job_search");
    s.primaryFocus = primaryFocus;
    s.phases = std::move(phases);
    return s;
}

// Without a label the phase gets its id in capitals, "a" becoming "A", so two phases with
// different ids also differ in label.
PlaybookPhaseSnapshot phaseSnapshot(const QString& id, const QString& status,
                                    const QString& label = {}) {
    return {id, label.isEmpty() ? id.toUpper() : label, std::nullopt, status, std::nullopt};
}

TEST(PlaybookMapCard, TheCurrentPhaseIsTheFocusElseTheFirstActiveOne) {
    EXPECT_FALSE(R::currentPhaseId(snapshot({})));
    EXPECT_EQ(R::currentIndex(snapshot({})), 0);
    // Neither upcoming nor skipped counts as active, so no phase is current. The index still has
    // to be a number and falls back to 0, for which the segment has no width.
    const auto none = snapshot({phaseSnapshot("a", "upcoming"), phaseSnapshot("b", "skipped")});
    EXPECT_FALSE(R::currentPhaseId(none));
    EXPECT_EQ(R::trackSegmentWidth(300, 2, R::currentIndex(none)), 0) << "no forest segment";

    // The focus is matched against the label, not the id: "Audit" finds phase a, although b is the
    // one that status alone would pick. Being current does not hide that a is complete, so its
    // text stays "Done" and not "Now".
    const auto complete =
        snapshot({phaseSnapshot("a", "complete", "Audit"), phaseSnapshot("b", "active")}, "Audit");
    EXPECT_EQ(R::currentPhaseId(complete), u"a") << "the focus wins even when it is done";
    EXPECT_EQ(R::statusText(complete.phases[0], true, {}), u"Done");

    // "in_progress" counts as active just like "active", so list order decides and b comes before
    // c. Only the current phase reads "Now"; a second active one is named as a track beside it.
    const auto twoActive =
        snapshot({phaseSnapshot("a", "upcoming"), phaseSnapshot("b", "in_progress"),
                  phaseSnapshot("c", "active")});
    EXPECT_EQ(R::currentPhaseId(twoActive), u"b");
    EXPECT_EQ(R::currentIndex(twoActive), 1);
    EXPECT_EQ(R::statusText(twoActive.phases[1], true, {}), u"Now");
    EXPECT_EQ(R::statusText(twoActive.phases[2], false, {}), u"Active track");
    // Columns of equal width 12 apart: the segment reaches the current column.
    EXPECT_DOUBLE_EQ(R::trackSegmentWidth(300, 3, 1), (300.0 - 24) / 3 + 12);

    // The last argument is the label of the phase that comes next. An upcoming phase with that
    // label reads "Next"; any other upcoming phase has no text at all, which differs from an empty
    // one.
    EXPECT_EQ(R::statusText(phaseSnapshot("n", "upcoming", "Next one"), false,
                            QStringLiteral("Next one")),
              u"Next");
    EXPECT_FALSE(
        R::statusText(phaseSnapshot("m", "upcoming", "Later"), false, QStringLiteral("Next one")));
    EXPECT_EQ(R::statusText(phaseSnapshot("s", "skipped"), false, {}), u"Skipped");
    EXPECT_EQ(R::statusText(phaseSnapshot("x", "blocked"), false, {}), u"Blocked");
}

TEST(PlaybookMapCard, KindsAndStatusesHaveTheirSymbolsLabelsAndColours) {
    // A kind without an entry of its own gets the map symbol and a label made from its words, as
    // "team_lead" gives "Team Lead". No kind at all still has a symbol but no label.
    const struct {
        std::optional<QString> kind;
        const char* symbol;
        std::optional<QString> label;
    } kinds[] = {
        {QStringLiteral("onboarding"), "building.2", QStringLiteral("New-role onboarding")},
        {QStringLiteral("performance_review_season"), "doc.text.magnifyingglass",
         QStringLiteral("Performance review")},
        {QStringLiteral("pip_response"), "exclamationmark.shield", QStringLiteral("PIP response")},
        {QStringLiteral("team_lead"), "map", QStringLiteral("Team Lead")},
        {QStringLiteral("Job_Search"), "map", QStringLiteral("Job Search")},
        {std::nullopt, "map", std::nullopt},
    };
    for (const auto& k : kinds) {
        EXPECT_EQ(R::kindSymbol(k.kind), QLatin1String(k.symbol));
        EXPECT_EQ(R::kindLabel(k.kind), k.label);
    }
    EXPECT_EQ(R::statusColor("completed"), Palette::success());
    EXPECT_EQ(R::statusColor("in_progress"), Palette::forest());
    EXPECT_EQ(R::statusColor("blocked"), Palette::warning());
    // An unmatched status falls back to the subtle ink instead of failing, and one capital letter
    // is enough to miss.
    EXPECT_EQ(R::statusColor("Active"), Palette::inkSubtle()) << "texts compare exactly";
    EXPECT_EQ(R::statusSymbol("skipped"), u"forward.circle.fill");
    EXPECT_EQ(R::statusSymbol("not_started"), u"circle");
}

TEST(PlaybookMapCard, MetricValuesRatiosAndBars) {
    const auto metric = [](std::optional<double> actual, std::optional<double> target,
                           std::optional<QString> unit = std::nullopt,
                           const QString& label = "Calls") {
        return PlaybookMetricSnapshot{"m", label, actual, target, unit};
    };
    // The home text puts spaces round the slash and drops the unit; the chat text is tight and
    // appends it. The ratio is held between 0 and 1: 6 of 5 would be 1.2 and gives 1, -2 of 4
    // would be -0.5 and gives 0. A zero or absent target gives no ratio, so nothing is divided by
    // zero.
    const struct {
        PlaybookMetricSnapshot m;
        const char* home;
        const char* chat;
        std::optional<double> ratio;
    } cases[] = {
        {metric(3, 5, "calls"), "3 / 5", "3/5 calls", 0.6},
        {metric(6, 5), "6 / 5", "6/5", 1.0},
        {metric(0, 5), "0 / 5", "0/5", 0.0},
        {metric(0.1, 100), "0.1 / 100", "0.1/100", 0.001},
        {metric(4, 0, "calls"), "4 / 0", "4/0 calls", std::nullopt},
        {metric(4, std::nullopt, "calls"), "4", "4 calls", std::nullopt},
        {metric(std::nullopt, 7), "7", "7", std::nullopt},
        {metric(std::nullopt, std::nullopt, "calls"), "0", "0 calls", std::nullopt},
        {metric(-2, 4), "-2 / 4", "-2/4", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::metricValueText(c.m, R::Style::Home), QLatin1String(c.home));
        EXPECT_EQ(R::metricValueText(c.m, R::Style::Chat), QLatin1String(c.chat));
        // Compared as optionals, so a ratio of 0 and no ratio at all stay different results.
        EXPECT_EQ(R::progressRatio(c.m), c.ratio) << c.home;
    }
    // Zero progress draws nothing, but any small ratio is raised to a width of 3: 72 * 0.001 is
    // only 0.072. Larger ratios scale plainly, 72 * 0.6 = 43.2.
    EXPECT_EQ(R::progressFillWidth(72, 0), 0);
    EXPECT_EQ(R::progressFillWidth(72, 0.001), 3) << "a sliver still shows";
    EXPECT_DOUBLE_EQ(R::progressFillWidth(72, 0.6), 43.2);

    EXPECT_EQ(R::formatMetricNumber(2.5), u"2.5");
    EXPECT_EQ(R::formatMetricNumber(2.0), u"2");
    // Negative zero must lose its sign, or the card would show "-0".
    EXPECT_EQ(R::formatMetricNumber(-0.0), u"0");
    EXPECT_EQ(R::formatMetricNumber(1e15), u"1000000000000000");
    EXPECT_EQ(R::formatMetricNumber(1e19), u"10000000000000000000.0")
        << "beyond 64 bits: no integer form";
    // German writes a decimal comma, so this shows that the format ignores the default locale;
    // 3.14 is also cut to one decimal. The check below does not abort on failure, so the locale is
    // put back either way and later tests don't inherit it.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(R::formatMetricNumber(3.14), u"3.1") << "always a full stop";
    QLocale::setDefault(QLocale::c());

    // Two targets fit on the line and the third metric is left out. A metric without a unit lends
    // its label in lower case.
    PlaybookCardSnapshot s = snapshot({});
    s.metrics = {metric(std::nullopt, 5, "calls"),
                 metric(std::nullopt, 3, std::nullopt, "Applications Sent"),
                 metric(std::nullopt, 9, "extra")};
    EXPECT_EQ(R::targetsLine(s), QStringLiteral("5 calls \u00B7 3 applications sent"));
    // A metric with no target adds nothing, not even a zero, so the line is empty.
    s.metrics = {metric(std::nullopt, std::nullopt)};
    EXPECT_EQ(R::targetsLine(s), u"");
}

TEST(PlaybookMapCard, ThePresenterGivesEachLookItsRows) {
    PlaybookCardSnapshot s =
        snapshot({phaseSnapshot("a", "complete"), phaseSnapshot("b", "active", "Build")}, "Build");
    s.upNext = QStringLiteral("Campaign");
    s.nextMilestone = QStringLiteral("Send the plan \u00B7 due Mar 4");
    s.parallelFocuses = {"Network", "Portfolio"};
    s.commitments = {"1", "2", "3", "4"};
    // Six metrics and four commitments are more than the card takes, so the counts below show the
    // cuts.
    for (int i = 0; i < 6; ++i)
        s.metrics.append(
            {QString::number(i), QStringLiteral("M%1").arg(i), double(i), 5.0, std::nullopt});
    PlaybookMapCardModel model;
    model.setSnapshot(QVariant::fromValue(s));
    EXPECT_TRUE(model.valid());
    EXPECT_EQ(model.commitments(), QStringList({"1", "2", "3"}));
    EXPECT_EQ(model.milestoneLabel(), u"Next milestone:")
        << "the milestone wins over up-next at home";
    EXPECT_EQ(model.parallelLine(), u"Parallel track: Network, Portfolio");
    EXPECT_EQ(model.metricRows().size(), 4) << "six rows in the chat look: the first four";
    EXPECT_EQ(model.metricBlocks().size(), 2);
    EXPECT_EQ(model.focusLine(), u"Build");
    // Until now the line read "Build", which is both the focus and the phase's label. A summary on
    // the current phase takes its place.
    s.phases[1].summary = QStringLiteral("Ship the case study");
    model.setSnapshot(QVariant::fromValue(s));
    EXPECT_EQ(model.focusLine(), u"Ship the case study");
    // Exactly four metrics sit on the limit, and none may be lost.
    s.metrics.resize(4);
    model.setSnapshot(QVariant::fromValue(s));
    EXPECT_EQ(model.metricRows().size(), 4);
    // An empty variant holds no snapshot, so the model must turn invalid instead of keeping the
    // last one.
    model.setSnapshot(QVariant());
    EXPECT_FALSE(model.valid());
}

// Both looks, drawn from the same snapshot, for people to look at; the home look's button
// only with an open action, never in the chat look.
TEST(PlaybookMapCard, BothLooksRender) {
    PlaybookCardSnapshot s = snapshot({phaseSnapshot("p1", "complete", "Clarify the target"),
                                       phaseSnapshot("p2", "active", "Build the story"),
                                       phaseSnapshot("p3", "upcoming", "Run the search"),
                                       phaseSnapshot("p4", "blocked", "Negotiate")},
                                      "Build the story");
    s.timing = QStringLiteral("Week 2 of 6 \u00B7 Day 9");
    s.upNext = QStringLiteral("Run the search");
    s.nextMilestone = QStringLiteral("Send the plan \u00B7 due Mar 4");
    // The home look shows three commitments, so the fourth must not appear.
    s.commitments = {"Draft the case study", "Ask two peers for feedback", "Book a mock interview",
                     "Hidden"};
    s.metrics = {{"calls", "Calls", 3, 5, "calls"}, {"apps", "Applications", 6, 5, std::nullopt}};
    for (const QString look : {"home", "chat"}) {
        for (const bool open : {true, false}) {
            QmlView view(
                {QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/playbooks/qml/PlaybookMapCard.qml")),
                 {},
                 {{"snapshot", QVariant::fromValue(s)},
                  {"cardStyle", look},
                  {"hasOpenAction", open}}},
                QSize(620, look == u"home" ? 560 : 520), Palette::paperSunken());
            // Stops here if the QML did not load, since the checks below go through the root item.
            ASSERT_NE(view.root(), nullptr);
            spin(50);
            if (look == u"home") {
                EXPECT_EQ(view.shown("openCoachingButton").size(), open ? 1 : 0);
                EXPECT_EQ(view.shown("commitment").size(), 3);
                EXPECT_EQ(view.shown("phaseColumn").size(), 4);
                // The current phase is the second of four, so the segment has a length; with the
                // first phase current it would be 0.
                EXPECT_GT(view.find("trackSegment")->width(), 0);
            } else {
                EXPECT_LE(view.root()->implicitWidth(), 460);
                EXPECT_TRUE(view.shown("openCoachingButton").isEmpty());
                EXPECT_EQ(view.shown("phaseChip").size(), 4);
                EXPECT_EQ(view.shown("metricRow").size(), 2);
                // The chat look shows what comes next and the milestone together, where the home
                // look lets the milestone win.
                EXPECT_TRUE(view.find("comingNext")->isVisible());
                EXPECT_TRUE(view.find("nextMilestone")->isVisible());
            }
            // The file name carries only the look, so one picture is taken for each, in the pass
            // with the button's action open.
            if (open)
                view.screenshot(QStringLiteral("playbooks"),
                                QStringLiteral("PlaybookMapCard-") + look);
        }
    }
}

}  // namespace
}  // namespace tessarine::testing
