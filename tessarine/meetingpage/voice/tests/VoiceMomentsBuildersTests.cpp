/*
 * Checks the builders behind the voice section, from titles, status panel and rows through the
 * strip's pins and ticks and the card's window and texts to the waveform's bars. They are called
 * directly with plain values and no canvas is created. Markers come from markerAt, or from JSON
 * fixtures where a whole analysis is needed; levels and draw wrap the input of WaveformBars::build
 * so that a test states only what it varies.
 */
#include <QJsonArray>

#include <gtest/gtest.h>

#include <limits>

#include "VoiceSectionFixtures.h"
#include "design/Palette.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/voice/VoiceMomentCard.h"
#include "meetingpage/voice/VoiceMomentsSection.h"
#include "meetingpage/voice/WaveformBars.h"

namespace tessarine {
namespace {

using design::Palette;
using testing::analysisWith;
using testing::analysisWithVoice;
using testing::marker;
using Voice = MeetingAnalysis::VoiceAnalysis;

// Passing {} as the verdict does not select the default argument; it value-initialises the enum.
// The pin tests do so because only times and names matter there.
Voice::Marker markerAt(double at, double end,
                       Voice::MomentVerdict verdict = Voice::MomentVerdict::Undercut,
                       const QString& name = u"Moment"_qs) {
    Voice::Marker m;
    m.name = name;
    m.at = at;
    m.end = end;
    m.verdict = verdict;
    return m;
}

TEST(VoiceMomentsSection, TitlesCountTheMomentsInWordsUpToSix) {
    // The cases sit on both sides of each change of wording: none, the singular, and six in words
    // against seven in digits.
    const std::pair<int, QString> cases[] = {
        {0, u"Nothing stood out in the audio"_qs},    {1, u"One moment worth hearing again"_qs},
        {3, u"Three moments worth hearing again"_qs}, {6, u"Six moments worth hearing again"_qs},
        {7, u"7 moments worth hearing again"_qs},     {12, u"12 moments worth hearing again"_qs},
    };
    for (const auto& [n, title] : cases)
        EXPECT_EQ(VoiceMomentsSection::readyTitle(n), title) << n;
    EXPECT_EQ(VoiceMomentsSection::notReadyTitle(), u"Moments worth hearing again"_qs);
}

TEST(VoiceMomentsSection, TheStatusPanelSaysWhyTheMomentsAreMissing) {
    // A fixed present keeps the ages exact: 09:59:00 is 60 s old and 09:55:59 is 241 s old,
    // whatever the clock says when the test runs.
    const QDateTime now = QDateTime::fromString(u"2025-03-04T10:00:00Z"_qs, Qt::ISODate);
    const auto part = [](std::optional<QString> reason,
                         std::optional<QString> startedAt = std::nullopt) {
        Voice v;
        if (reason)
            v.reason = *reason;
        if (startedAt)
            v.startedAt = *startedAt;
        return std::optional<Voice>(v);
    };
    const QString listening = u"Listening to the recording…"_qs;
    const QString cannot = u"Audio can’t be analyzed for this meeting."_qs;
    const QString imported =
        u"This meeting was imported, so there is no recording to listen to."_qs;
    const struct {
        const char* name;
        std::optional<Voice> voice;
        bool running;
        // Title, detail, then two flags: the first is true just for the listening panels, the
        // second just for the two that say the analysis did not finish or did not run.
        VoiceMomentsSection::StatusPanel panel;
        bool refreshes;
    } cases[] = {
        {"running, whatever the reason",
         part(u"no_audio"_qs),
         true,
         {listening, {}, true, false},
         false},
        {"running without a voice part", std::nullopt, true, {listening, {}, true, false}, false},
        {"no voice part", std::nullopt, false, {cannot, imported, false, false}, false},
        {"analyzing, started a minute ago",
         part(u"analyzing"_qs, u"2025-03-04T09:59:00Z"_qs),
         false,
         {listening, {}, true, false},
         true},
        {"analyzing, started 241 s ago",
         part(u"analyzing"_qs, u"2025-03-04T09:55:59Z"_qs),
         false,
         {u"Voice analysis did not finish."_qs, {}, false, true},
         true},
        {"analyzing without a start",
         part(u"analyzing"_qs),
         false,
         {u"Voice analysis did not finish."_qs, {}, false, true},
         true},
        {"analyzing, unreadable start",
         part(u"analyzing"_qs, u"yesterday"_qs),
         false,
         {u"Voice analysis did not finish."_qs, {}, false, true},
         true},
        {"imported", part(u"imported"_qs), false, {cannot, imported, false, false}, false},
        {"no audio",
         part(u"no_audio"_qs),
         false,
         {cannot, u"The recording for this meeting is not on this computer."_qs, false, false},
         false},
        {"no reason",
         part(std::nullopt),
         false,
         {u"Voice analysis did not run."_qs, {}, false, true},
         false},
        {"another reason",
         part(u"Analyzing"_qs),
         false,
         {u"Voice analysis did not run."_qs, {}, false, true},
         false},
    };
    // The two functions are checked apart because they can differ: an analysis that has run too
    // long gets the panel for one that did not finish, yet refreshes stays true. The reason is
    // matched by case, so "Analyzing" counts as another reason.
    for (const auto& c : cases) {
        EXPECT_EQ(VoiceMomentsSection::status(c.voice, c.running, now), c.panel) << c.name;
        EXPECT_EQ(VoiceMomentsSection::refreshes(c.voice, c.running), c.refreshes) << c.name;
    }
    Voice ready(true, u"analyzing"_qs);
    EXPECT_FALSE(VoiceMomentsSection::refreshes(ready, false));  // ready moments show instead
}

TEST(VoiceMomentsSection, RowsSummariseAndPlaceEachMoment) {
    // Starts at 1790 s, which reads 29:50.
    QJsonObject late = marker(u"After the end"_qs, "for", 1790, 1795);
    late[u"headline"_qs] = u"Only a headline"_qs;
    // Given no headline, so its summary comes out empty. The tags in its name must come through
    // unchanged, neither stripped nor escaped.
    QJsonObject bare = marker(u"<b>Bare</b>"_qs, "against", 185, 201);
    const MeetingAnalysis analysis =
        analysisWith(QJsonArray{testing::moments(1).first(), late, bare});
    const auto& markers = *analysis.voice->markers;

    const auto first = VoiceMomentsSection::row(analysis, 0, markers[0]);
    EXPECT_EQ(first.summary, u"You slowed down and the room leaned in (1)."_qs);
    EXPECT_EQ(first.place, u"0:20 · Opening and agenda"_qs);
    EXPECT_EQ(first.accent, Palette::positive());
    const auto after = VoiceMomentsSection::row(analysis, 1, markers[1]);
    EXPECT_EQ(after.summary, u"Only a headline"_qs);
    EXPECT_EQ(after.place, u"29:50"_qs);  // after the last chapter: no chapter title
    const auto plain = VoiceMomentsSection::row(analysis, 2, markers[2]);
    EXPECT_EQ(plain.summary, QString());
    EXPECT_EQ(plain.name, u"<b>Bare</b>"_qs);
    EXPECT_EQ(plain.accent, Palette::danger());
}

TEST(VoiceMomentsStrip, PinsTakeTheUpperRowUnlessTheyWouldOverlap) {
    const QList<Voice::Marker> markers{
        markerAt(100, 110, {}, u"Steady"_qs), markerAt(110, 150, {}, u"Twelve chars"_qs),
        markerAt(120, 130, {}, u"Rushed"_qs), markerAt(400, 410, {}, u"Calm"_qs)};
    // A pin holds the marker's index, its centre in percent of the length and its row. The first
    // range, 100 to 110 of 1000, has its middle at 105, hence 10.5.
    const auto pins = VoiceMomentsStrip::pins(markers, 1000);
    ASSERT_EQ(pins.size(), 4);
    EXPECT_EQ(pins[0], (VoiceMomentsStrip::Pin{0, 10.5, 0}));
    EXPECT_EQ(pins[1], (VoiceMomentsStrip::Pin{1, 13, 1}));
    // The third pin, centred at 12.5, collides with the one at 10.5 above and the one at 13 below,
    // so it goes back to the upper row.
    EXPECT_EQ(pins[2], (VoiceMomentsStrip::Pin{2, 12.5, 0}));  // fits neither row: overlaps above
    EXPECT_EQ(pins[3], (VoiceMomentsStrip::Pin{3, 40.5, 0}));
    EXPECT_TRUE(VoiceMomentsStrip::twoRows(pins));

    // Edge to edge: one row. A reversed moment is pinned in the middle of its range.
    const auto apart =
        VoiceMomentsStrip::pins({markerAt(100, 110, {}, u"Steady"_qs),
                                 markerAt(165, 175, {}, u"Steady"_qs), markerAt(300, 280)},
                                1000);
    EXPECT_FALSE(VoiceMomentsStrip::twoRows(apart));
    EXPECT_DOUBLE_EQ(apart[2].center, 29.0);

    // Width counts user-perceived characters: a family emoji and an accented e are two.
    const QString family = u"\U0001F469\u200D\U0001F469\u200D\U0001F467e\u0301"_qs;
    // With a length of 100, one second is one percent, so the centres lie 3.5 apart. The second is
    // past the end, and the expected row holds only if centres are not clamped to 100.
    const auto tight = VoiceMomentsStrip::pins(
        {markerAt(100, 100, {}, family), markerAt(103.5, 103.5, {}, u"ab"_qs)}, 100);
    EXPECT_EQ(tight[1].row, 0);  // 3.5 wide: the second pin starts exactly where the first ends
}

TEST(VoiceMomentsStrip, TicksStepWithTheLengthAndNeverOutnumberThePoints) {
    // The step goes from 60 to 120 between 400 and 401 s. A tick too close to the end is left out:
    // 401 s has none at 360, with 41 s to go, and 20 s has not even the one at 0.
    const struct {
        double duration;
        QList<double> ticks;
    } cases[] = {
        {1500, {0, 300, 600, 900, 1200}},
        {100, {0, 60}},
        {20, {}},
        {400, {0, 60, 120, 180, 240, 300, 360}},
        {401, {0, 120, 240}},
        {std::numeric_limits<double>::quiet_NaN(), {}},
        {std::numeric_limits<double>::infinity(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceMomentsStrip::ticks(c.duration, 1000), c.ticks) << c.duration;
    // Any usual step would give a vast list here; the width of 840 points caps it at one tick per
    // point.
    EXPECT_EQ(VoiceMomentsStrip::ticks(1e12, 840).size(), 840);
    EXPECT_TRUE(VoiceMomentsStrip::ticks(1500, 0).isEmpty());

    // Spans: a short or reversed moment still shows 0.006 of the width.
    EXPECT_DOUBLE_EQ(VoiceMomentsStrip::spanWidth(markerAt(100, 101), 1000), 0.006);
    // The range measures -20 s, so the minimum also keeps the width from turning negative.
    EXPECT_DOUBLE_EQ(VoiceMomentsStrip::spanWidth(markerAt(300, 280), 1000), 0.006);
    EXPECT_DOUBLE_EQ(VoiceMomentsStrip::spanWidth(markerAt(100, 200), 1000), 0.1);
    EXPECT_DOUBLE_EQ(VoiceMomentsStrip::spanStart(markerAt(250, 260), 1000), 0.25);

    // The label follows hasThemTrack alone here; the rest of the voice stays at its defaults.
    Voice voice;
    EXPECT_EQ(VoiceMomentsStrip::themLegend(voice), u"Them (from the mix)"_qs);
    voice.hasThemTrack = true;
    EXPECT_EQ(VoiceMomentsStrip::themLegend(voice), u"Them"_qs);
}

TEST(VoiceMomentCard, TheWindowIsAboutAMinuteInAtMostAbout160Bars) {
    const MeetingAnalysis analysis = analysisWith({}, 600);
    Voice voice = *analysis.voice;
    const struct {
        const char* name;
        std::optional<double> frame;
        double at, end;
        // From, to and frames per bar. The window reaches 30 s beyond the moment on either side,
        // cut at 0 and at the length of 600: 500 to 595 becomes 470 to 600. Its 260 half-second
        // frames would pass 160 bars at one frame each, so the step is 2.
        VoiceMomentCard::Window window;
    } cases[] = {
        {"near the start", 0.5, 10, 20, {0, 50, 1}},
        {"near the end", 0.5, 500, 595, {470, 600, 2}},
        {"200 s of half-second frames", 0.5, 100, 240, {70, 270, 3}},
        {"80 s", 0.5, 100, 120, {70, 150, 1}},
        {"no frame length", std::nullopt, 100, 240, {70, 270, 3}},
        {"a frame below 10 ms", 0.001, 100, 240, {70, 270, 125}},
        {"reversed", 0.5, 300, 100, {270, 130, 1}},
    };
    for (const auto& c : cases) {
        voice.frame = c.frame;
        EXPECT_EQ(VoiceMomentCard::window(analysis, voice, markerAt(c.at, c.end)), c.window)
            << c.name;
    }
}

TEST(VoiceMomentCard, TextsFallBackAsTheBackendLeftThem) {
    const MeetingAnalysis analysis = analysisWith(testing::moments(1));
    const Voice& voice = *analysis.voice;
    // One copy is edited step by step and the card rebuilt after each round, so later expectations
    // rest on the earlier edits and the blocks cannot be reordered.
    Voice::Marker m = voice.markers->first();
    m.at = 185;
    m.end = 201;
    auto card = VoiceMomentCard::build(analysis, voice, 0, m);
    EXPECT_EQ(card.range, u"3:05–3:21"_qs);
    EXPECT_EQ(card.place, u"3:05–3:21 · in Opening and agenda"_qs);
    EXPECT_EQ(card.quote, u"after “That seems high for a pilot”"_qs);
    EXPECT_EQ(card.heardSummary, u"What the listener heard · Guarded · confidence 4/5"_qs);
    EXPECT_EQ(card.heardText, u"Relieved. Their next turn came faster and softer"_qs);
    EXPECT_EQ(card.tryEyebrow, u"Keep doing"_qs);
    EXPECT_EQ(card.chips.size(), 3);
    EXPECT_EQ(card.chips[1].note, QString());

    // The listener's record fills the boxes the backend left empty; full stops stay.
    m.howYouSounded.reset();
    m.howTheyHeard.reset();
    m.heard->sounded.reset();
    // Empty strings, unlike the fields reset above, are present but blank; quote and tryText must
    // come out empty for them.
    m.quoteThem = u""_qs;
    m.nextTime = u""_qs;
    m.verdict = Voice::MomentVerdict::Against;
    // The end stays at 201, so the range is now reversed; it is printed as it stands, 29:50–3:21,
    // not swapped.
    m.at = 1790;
    card = VoiceMomentCard::build(analysis, voice, 0, m);
    EXPECT_EQ(card.youSounded, u"Their next turn came faster and softer"_qs);
    // The sentence is joined with its full stops whether or not a part is empty, so a missing
    // second part leaves a lone stop.
    EXPECT_EQ(card.theyHeard, u"Guarded. ."_qs);
    EXPECT_EQ(card.quote, QString());
    EXPECT_EQ(card.tryText, QString());
    EXPECT_EQ(card.tryEyebrow, u"Next time"_qs);
    EXPECT_EQ(card.place, u"29:50–3:21"_qs);  // outside every chapter
    EXPECT_EQ(card.accent, Palette::danger());
    EXPECT_EQ(card.tint, MeetingPageStyle::background(MomentVerdict::Against));

    // A record that exists but is blank still makes a summary with empty places and a confidence
    // of 0, whereas no record at all, below, leaves the texts empty.
    m.heard = Voice::Heard{};
    card = VoiceMomentCard::build(analysis, voice, 0, m);
    EXPECT_EQ(card.heardSummary, u"What the listener heard ·  · confidence 0/5"_qs);
    EXPECT_EQ(card.theyHeard, u". ."_qs);
    m.heard.reset();
    card = VoiceMomentCard::build(analysis, voice, 0, m);
    EXPECT_FALSE(card.heard);
    EXPECT_EQ(card.youSounded, QString());
    EXPECT_EQ(card.theyHeard, QString());
}

// A voice part over `you` and `them` levels (none: a gap) on frames of `frame` seconds.
Voice levels(QList<std::optional<double>> you, QList<std::optional<double>> them = {},
             std::optional<double> frame = 1.0, std::optional<double> floor = std::nullopt) {
    Voice v;
    v.series = Voice::Series{std::move(you), std::move(them)};
    v.frame = frame;
    v.floor = floor;
    return v;
}

// The input only points at voice, so a temporary argument is fine: it lives until the call has
// returned its bars. The step stays unset, so build chooses the stride.
QList<WaveformBar> draw(const Voice& voice, double to, QList<Voice::Marker> markers = {},
                        std::optional<Voice::Marker> highlight = std::nullopt, double width = 100) {
    WaveformInput in;
    in.voice = &voice;
    in.markers = std::move(markers);
    in.total = to;
    in.height = 84;
    in.from = 0;
    in.to = to;
    in.highlight = std::move(highlight);
    return WaveformBars::build(in, QSizeF(width, 84));
}

TEST(WaveformBars, LevelsAboveTheFloorMakeBarsForTheLouderSide) {
    // Two ways to have nothing to draw: no series at all, and a series without frames.
    EXPECT_TRUE(draw(Voice(), 10).isEmpty());
    EXPECT_TRUE(draw(levels({}), 10).isEmpty());

    // Floor -60: -60 dB draws nothing, -41 dB half of 78, -22 dB and louder the whole 78.
    const auto bars = draw(levels({-60.0, -41.0, -22.0, -5.0}), 4);
    ASSERT_EQ(bars.size(), 3);
    EXPECT_DOUBLE_EQ(bars[0].rect.height(), 39);
    EXPECT_DOUBLE_EQ(bars[0].rect.y(), (84 - 39) / 2.0);
    EXPECT_DOUBLE_EQ(bars[0].rect.x(), 25);
    EXPECT_DOUBLE_EQ(bars[0].rect.width(), 24.4);
    EXPECT_DOUBLE_EQ(bars[1].rect.height(), 78);
    EXPECT_DOUBLE_EQ(bars[2].rect.height(), 78);
    EXPECT_EQ(bars[0].color, Palette::inkFaint());

    const struct {
        const char* name;
        std::optional<double> you, them;
        std::optional<QColor> color;  // none: no bar
    } sides[] = {
        {"equal peaks: the user's", -30.0, -30.0, Palette::inkFaint()},
        {"0.79 against 0.76: the user's", -30.0, -27.0, Palette::inkFaint()},
        {"0.5 against 0.6: the other side's", -41.0, -33.2, Palette::sandDeep()},
        {"only gaps", std::nullopt, std::nullopt, std::nullopt},
        {"a gap against a loud other side", std::nullopt, -20.0, Palette::sandDeep()},
        {"quiet but not silent: a hole", -58.5, std::nullopt, std::nullopt},
    };
    for (const auto& c : sides) {
        const auto out = draw(levels({c.you}, {c.them}), 1);
        ASSERT_EQ(out.size(), c.color ? 1 : 0) << c.name;
        if (c.color)
            EXPECT_EQ(out[0].color, *c.color) << c.name;
    }
    // The other side's series may end early; its level then counts as none.
    EXPECT_EQ(draw(levels({-30.0, -30.0}, {-10.0}), 2)[1].color, Palette::inkFaint());
}

TEST(WaveformBars, MomentsColourTheUsersBarsFirstInListOrder) {
    const Voice voice = levels(QList<std::optional<double>>(10, -30.0));
    // Ranges include their start and not their end: second 4 lies in both and goes to the first
    // marker, second 5 only in the second.
    const auto bars = draw(
        voice, 10,
        {markerAt(2, 5, Voice::MomentVerdict::For), markerAt(4, 7, Voice::MomentVerdict::Against)});
    ASSERT_EQ(bars.size(), 10);
    const QColor expected[] = {Palette::inkFaint(), Palette::inkFaint(), Palette::positive(),
                               Palette::positive(), Palette::positive(), Palette::danger(),
                               Palette::danger(),   Palette::inkFaint(), Palette::inkFaint(),
                               Palette::inkFaint()};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bars[i].color, expected[i]) << i;

    // With a highlight only the user's bars show: inside the moment its colour, else sand.
    Voice mixed = levels({-30.0, std::nullopt, -30.0, -30.0}, {-20.0, -20.0, -20.0, -20.0});
    const auto highlighted = draw(mixed, 4, {}, markerAt(2, 3, Voice::MomentVerdict::Against));
    // The user's gap at frame 1 draws nothing although the other side is loud there, so
    // highlighted[1] is frame 2, the only one inside the moment.
    ASSERT_EQ(highlighted.size(), 3);
    EXPECT_EQ(highlighted[0].color, Palette::sandDeep());
    EXPECT_EQ(highlighted[1].color, Palette::danger());
    EXPECT_EQ(highlighted[2].color, Palette::sandDeep());
    EXPECT_DOUBLE_EQ(highlighted[0].rect.width(), 24.2);  // 25 - 0.8

    // Thousands of moments over each other: the first still wins, in one pass.
    QList<Voice::Marker> crowd{markerAt(0, 10, Voice::MomentVerdict::Against)};
    // The first marker has already claimed all ten windows, so each of these finds none left.
    for (int i = 0; i < 10000; ++i)
        crowd.append(markerAt(0, 10, Voice::MomentVerdict::For));
    for (const auto& bar : draw(voice, 10, crowd))
        EXPECT_EQ(bar.color, Palette::danger());
}

TEST(WaveformBars, StridesFramesAndGuardsTheirBounds) {
    // 1,200 half-second frames over 600 s: a stride of 2, 600 bars W / 600 apart.
    const Voice voice = levels(QList<std::optional<double>>(1500, -30.0), {}, 0.5);
    // The series holds 1,500 frames, but the window ends at 600 s, so the last 300 are not drawn.
    const auto bars = draw(voice, 600, {}, std::nullopt, 1200);
    ASSERT_EQ(bars.size(), 600);
    EXPECT_DOUBLE_EQ(bars[1].rect.x() - bars[0].rect.x(), 2);
    EXPECT_DOUBLE_EQ(bars[0].rect.width(), 1.4);  // never narrower

    // No frame length: half seconds; below 10 ms: 10 ms.
    EXPECT_EQ(draw(levels(QList<std::optional<double>>(100, -30.0), {}, std::nullopt), 10).size(),
              20);
    EXPECT_EQ(draw(levels(QList<std::optional<double>>(2000, -30.0), {}, 0.001), 10).size(),
              500);  // stride 2

    // A million frames: still about 700 bars. Windows no frame count can hold draw nothing.
    const Voice huge = levels(QList<std::optional<double>>(1000000, -30.0), {}, 0.01);
    // The stride is 1,000,699 / 700 = 1429 in whole numbers, which gives exactly 700 windows, the
    // last one shorter.
    EXPECT_LE(draw(huge, 10000, {}, std::nullopt, 1000).size(), 700);
    // NaN and infinity fail the finite check; -5 is finite but ends before the first frame, so no
    // frames are left.
    for (double to :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -5.0})
        EXPECT_TRUE(draw(voice, to).isEmpty()) << to;
    // A NaN frame length falls back to half a second. One second then asks for two frames, and the
    // series has only one.
    EXPECT_TRUE(draw(levels({-30.0}, {}, std::numeric_limits<double>::quiet_NaN()), 1).size() == 1);
    EXPECT_TRUE(draw(voice, 600, {}, std::nullopt, 0).isEmpty());

    // A faint level makes a low bar, and one under 2 points is raised to 2.
    EXPECT_NEAR(draw(levels({-57.9}), 1)[0].rect.height(), 78 * 2.1 / 38, 1e-9);
    WaveformInput tiny;
    const Voice low = levels({-57.9});
    tiny.voice = &low;
    // Leaves 8 - 6 = 2 for the tallest bar, so this level would be only about 0.11 high.
    tiny.height = 8;
    tiny.to = 1;
    EXPECT_DOUBLE_EQ(WaveformBars::build(tiny, {10, 8})[0].rect.height(), 2);
}

TEST(WaveformBars, GhostLanesFillTheWidthEverySevenPoints) {
    const auto lanes = WaveformBars::ghostLanes({100, 120});
    // Lanes start at 0, 7 and so on up to 98, the last multiple of 7 below 100; the height of 120
    // leaves (120 - 84) / 2 = 18 above them.
    ASSERT_EQ(lanes.size(), 15);
    EXPECT_EQ(lanes.first(), QRectF(0, 18, 3, 84));
    EXPECT_EQ(lanes.last().x(), 98);
    EXPECT_TRUE(WaveformBars::ghostLanes({0, 120}).isEmpty());
}

}  // namespace
}  // namespace tessarine
