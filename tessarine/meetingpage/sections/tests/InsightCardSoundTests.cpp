/*
 * Drives the coaching cards and transcript views in QML against a real audio player, so that
 * clicks, seeks, pauses and tinting are checked on a recording that really plays. The fixture
 * writes one generated WAV file per suite, then gives each test its own null sink and player, and
 * logs every seek with the moment asked for and the position reached. Tests build a view from
 * inline QML plus a property map, and call the load helper before or after that, depending on
 * whether the state without a recording matters. They then click items found by object name and
 * compare the seek log, the player and the QML properties.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickTextDocument>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "QmlView.h"
#include "TestNullSink.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "design/TextLineSpacing.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MediaPlayerEngine.h"
#include "meetingpage/MeetingPageCards.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/sections/InsightCards.h"
#include "murmeltide/audio/AudioWAV.hpp"
#include "shared/TranscriptSegment.h"

namespace tessarine {
namespace {

using testing::QmlView;
using testing::spin;
using testing::waitFor;

constexpr int kRate = 48000;
constexpr int kSeconds = 20;

// A missing item gives an empty string, so a comparison with the expected text fails instead of
// dereferencing null.
QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

// The play or pause mark of a moment pill: smaller than its text and closer to it.
void expectSmallPlayMark(QQuickItem* pill) {
    // The spacing is read from the mark's parent, since the mark and the label are laid out there.
    // The ASSERT returns from this helper before a null mark could be used.
    QQuickItem* mark = testing::QmlView::findIn(pill, u"pillSymbol"_qs);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->property("size").toReal(), 9);
    EXPECT_EQ(mark->parentItem()->property("spacing").toReal(), 5);
}

// The coaching cards and the transcript over the real player, playing a generated recording to
// the test daemon's null sink.
class InsightCardSound : public ::testing::Test {
protected:
    // Runs once for the suite: the backend is selected before any test builds a player, and the
    // recording is written once and only read afterwards. It holds 48000 * 20 = 960000 samples,
    // and each moment the tests play lies inside those 20 seconds.
    static void SetUpTestSuite() {
        MediaPlayerEngine::selectBackend();
        dir = new QTemporaryDir;
        // The size_t cast makes the product unsigned and as wide as the vector's size. The tone is
        // a 440 Hz sine at amplitude 0.2, well inside the -1 to 1 range of float samples.
        std::vector<float> samples(size_t(kRate) * kSeconds);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(0.2 * std::sin(2 * M_PI * 440.0 * double(i) / kRate));
        const auto wav = murmeltide::AudioWAV::data(samples, kRate, false);
        QFile f(dir->path() + u"/call.wav"_qs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // Makes a fresh sink and player for each test, so no position, playing state or seek carries
    // over. The device is captured by value because the player calls the factory after this
    // method's local has gone out of scope.
    void SetUp() override {
        nullSink = std::make_unique<testing::TestNullSink>(u"tessarine_cards"_qs);
        ASSERT_TRUE(nullSink->isReady());
        const QAudioDevice device = nullSink->device();
        player = std::make_unique<AudioPlayerViewModel>(
            [device] { return std::make_unique<MediaPlayerEngine>(device); });
        // Every jump of the player: the last moment asked for and where the player went.
        QObject::connect(player.get(), &AudioPlayerViewModel::seeked, player.get(), [this] {
            // Recorded at the moment of the signal, so later playback does not blur the position.
            // A jump made while no moment is set is logged as -1, which no test expects as a
            // moment.
            seeks.push_back({player->lastMomentTimestamp().value_or(-1), player->currentTime()});
        });
    }
    // Runs after the test body, so the views it held are already destroyed when the player goes.
    // The player is null if SetUp stopped at its sink check. The isPlaying test matters because
    // togglePlayback would start a paused player. The player is released before the sink, since
    // its engine was built on the sink's device.
    void TearDown() override {
        if (player && player->isPlaying())
            player->togglePlayback();
        player.reset();
        nullSink.reset();
    }
    // Loading finishes later, through the event loop, so a positive duration is taken as the sign
    // that the recording is ready. The wait allows up to 20 seconds. A failed ASSERT leaves only
    // this helper, not the calling test.
    void load() {
        player->load(QUrl::fromLocalFile(dir->path() + u"/call.wav"_qs));
        ASSERT_TRUE(waitFor([&] { return player->duration() > 0; }, 20000));
    }
    // Adds the shared player to the caller's properties, so each QML source here declares
    // audioPlayer on its root. The player is passed as a plain pointer that the fixture keeps
    // owning. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    std::unique_ptr<QmlView> view(const char* qml, const QVariantMap& properties,
                                  QSize size = {560, 420}) {
        QVariantMap all = properties;
        all.insert(u"audioPlayer"_qs, QVariant::fromValue(player.get()));
        auto v =
            std::make_unique<QmlView>(QmlView::Source{QUrl(u"card.qml"_qs), QByteArray(qml), all},
                                      size, design::Palette::paper());
        EXPECT_TRUE(v->root());
        return v;
    }
    // Keeps only the moments, in the order they were asked for, so a whole run can be compared
    // with one list. Extra, missing or reordered seeks all make that comparison fail.
    std::vector<double> seekMoments() const {
        std::vector<double> out;
        for (const auto& s : seeks)
            out.push_back(s.moment);
        return out;
    }

    struct Seek {
        double moment;
        double position;
    };
    static QTemporaryDir* dir;
    std::unique_ptr<testing::TestNullSink> nullSink;
    std::unique_ptr<AudioPlayerViewModel> player;
    std::vector<Seek> seeks;
};
QTemporaryDir* InsightCardSound::dir = nullptr;

// Builds the card's input with one occurrence per given time. The total of 7 is independent of the
// number of occurrences, so three rows under a figure of 7 is expected. The rate of 3.46 has two
// decimals to show rounding: the card must print 3.5.
QVariantMap fillerAnalysis(std::initializer_list<double> times) {
    FillerWordsAnalysis f;
    f.totalCount = 7;
    f.countPerMinute = 3.46;
    f.comparisonNote = u"Slightly above your usual rate; most come when you start an answer."_qs;
    int n = 0;
    for (double t : times)
        f.instances << FillerWordInstance{QString::number(n++), u"um"_qs, t,
                                          u"so um I think the plan works for the team"_qs};
    return InsightCards::fillerWords(f);
}

// The wait times are set on the card's run object once the card is complete, which keeps a run
// over three moments short. The shownCard property lets a test hide the card from outside while
// the view stays alive.
const char* kFiller = R"(
    import QtQuick
    import Tessarine
    Item {
        id: top
        property var audioPlayer
        property var analysis
        property bool shownCard: true
        FillerWordsCard {
            id: card
            objectName: "card"
            visible: top.shownCard
            x: 16; y: 16; width: 520
            analysis: top.analysis
            audioPlayer: top.audioPlayer
            Component.onCompleted: { run.momentWait = 700; run.gapWait = 200 }
        }
    })";

// The view is built before the recording is loaded, so the same card is seen first without
// playback controls and then with them. After one click on the button, the run itself moves
// through the moments, and the test only polls its properties.
TEST_F(InsightCardSound, PlayAllGoesInOrderFromASecondBeforeEachMomentAndPausesAfterTheLast) {
    auto v = view(kFiller, {{u"analysis"_qs, fillerAnalysis({3, 8, 13})}});
    EXPECT_FALSE(v->find(u"fillerPlayback"_qs)->isVisible())
        << "no recording: figures and note only";
    EXPECT_EQ(textOf(v->find(u"fillerTotal"_qs)), u"7"_qs);
    EXPECT_EQ(textOf(v->find(u"fillerPerMinute"_qs)), u"3.5"_qs);
    // The serif figures' digits stand in cells of one width.
    QSet<qreal> cells;
    for (const char* figure : {"fillerTotal", "fillerPerMinute"})
        for (QQuickItem* part : v->find(QString::fromLatin1(figure))->childItems())
            if (part->objectName() == u"tabularDigit")
                cells.insert(part->width());
    // A single entry means that the digits of 7 and 3.5 all have exactly the same width. An empty
    // set would fail as well, so this also proves that the digit items were found.
    EXPECT_EQ(cells.size(), 1);
    load();
    spin(50);
    ASSERT_TRUE(v->find(u"fillerPlayback"_qs)->isVisible());
    const auto idleRows = v->shown(u"fillerRow"_qs);
    ASSERT_EQ(idleRows.size(), 3);
    // Each occurrence its own row, 8 apart as the card's parts are.
    const double firstBottom = idleRows[0]->mapToScene({0, idleRows[0]->height()}).y();
    EXPECT_NEAR(idleRows[1]->mapToScene({0, 0}).y() - firstBottom, 8, 0.5);
    v->screenshot(u"insightcards"_qs, u"filler-idle"_qs);

    // The run is reached as a plain QObject through the card's property, and its state is read by
    // property name.
    QObject* run = v->find(u"card"_qs)->property("run").value<QObject*>();
    v->click(v->find(u"playAllButton"_qs));
    EXPECT_EQ(textOf(v->find(u"playAllButton"_qs)), u"Pause"_qs);
    EXPECT_EQ(textOf(v->find(u"playAllCounter"_qs)), u"1 / 3"_qs);
    expectSmallPlayMark(v->find(u"playAllButton"_qs));
    const auto rows = v->shown(u"fillerRow"_qs);
    const auto symbol = [](QQuickItem* row) {
        return QmlView::findIn(row, u"momentPlaySymbol"_qs)->property("symbol").toString();
    };
    EXPECT_TRUE(rows[0]->property("current").toBool());
    EXPECT_EQ(symbol(rows[0]), u"speaker.wave.2.fill"_qs);
    EXPECT_EQ(symbol(rows[1]), u"play.circle"_qs) << "no row plays alone during a run";
    v->screenshot(u"insightcards"_qs, u"filler-running"_qs);
    // The index counts from 0 and the counter from 1, so index 2 goes with the text 3 / 3.
    ASSERT_TRUE(waitFor([&] { return run->property("currentPlayingIndex").toInt() == 2; }, 30000));
    EXPECT_EQ(textOf(v->find(u"playAllCounter"_qs)), u"3 / 3"_qs);
    ASSERT_TRUE(waitFor([&] { return !run->property("isPlayingAll").toBool(); }, 30000));
    EXPECT_FALSE(player->isPlaying()) << "paused after the last";
    EXPECT_EQ(textOf(v->find(u"playAllButton"_qs)), u"Play all"_qs);
    EXPECT_FALSE(v->find(u"playAllCounter"_qs)->isVisible());
    // Exactly three seeks, one for each moment. The positions are then compared one second
    // earlier: 3 gives 2, 8 gives 7 and 13 gives 12, with a quarter second allowed.
    ASSERT_EQ(seekMoments(), (std::vector<double>{3, 8, 13}));
    for (const Seek& s : seeks)
        EXPECT_NEAR(s.position, s.moment - 1, 0.25) << s.moment;
}

TEST_F(InsightCardSound, PauseThenPlayAllAtOnceLeavesOneRunAndAStoppedRunWritesNothing) {
    load();
    auto v = view(kFiller, {{u"analysis"_qs, fillerAnalysis({3, 8, 13})}});
    QObject* run = v->find(u"card"_qs)->property("run").value<QObject*>();
    // Replaces the 700 set when the card was completed. The longer wait keeps the first moment
    // current while the test pauses and restarts, so a timer left over from the first run would
    // still be pending when the second one begins.
    run->setProperty("momentWait", 1500);
    QQuickItem* button = v->find(u"playAllButton"_qs);
    v->click(button);
    ASSERT_TRUE(waitFor([&] { return player->isPlaying(); }, 20000));
    v->click(button);  // Pause
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(v->find(u"playAllCounter"_qs)->isVisible());
    v->click(button);  // Play all at once
    EXPECT_EQ(textOf(button), u"Pause"_qs);
    EXPECT_EQ(textOf(v->find(u"playAllCounter"_qs)), u"1 / 3"_qs);
    ASSERT_TRUE(waitFor([&] { return !run->property("isPlayingAll").toBool(); }, 30000));
    // The first 3 belongs to the run that was paused, and 3, 8, 13 to the one that followed. A
    // surviving timer of the first run would add a seek or change the order.
    EXPECT_EQ(seekMoments(), (std::vector<double>{3, 3, 8, 13}))
        << "the first run's timers drove nothing";

    // A run stopped midway stays stopped: nothing of it plays or writes later.
    seeks.clear();
    // The log was cleared just before, so one entry is expected from this run: the moment at 3.
    v->click(button);
    ASSERT_TRUE(waitFor([&] { return player->isPlaying(); }, 20000));
    v->click(button);
    // Longer than the moment wait of 1500 plus the gap of 200, so a step still scheduled by the
    // stopped run would come due here and show up as a second seek, a changed index or a playing
    // player.
    spin(2500);
    EXPECT_FALSE(run->property("isPlayingAll").toBool());
    // An index of -1 means that no moment is current.
    EXPECT_EQ(run->property("currentPlayingIndex").toInt(), -1);
    EXPECT_EQ(seekMoments(), (std::vector<double>{3}));
    EXPECT_FALSE(player->isPlaying());

    // The card going (here hidden) ends the run and pauses the player, whoever started it.
    v->click(button);
    ASSERT_TRUE(waitFor([&] { return player->isPlaying(); }, 20000));
    // The card's visibility is bound to this property. The checks follow without spinning the
    // event loop, so the run has to end and the player has to pause as a direct result of the
    // change.
    v->root()->setProperty("shownCard", false);
    EXPECT_FALSE(run->property("isPlayingAll").toBool());
    EXPECT_FALSE(player->isPlaying());
}

// A long occurrence list in the page's scroll: rows exist only near the view, come as the page
// scrolls, and the far end's rows play their own moments; one tooltip serves every row.
TEST_F(InsightCardSound, ALongFillerListMakesRowsAsTheyComeIntoView) {
    load();
    // The thousand occurrences share one id, so the test tells rows apart by their index and time.
    // The times step by 0.019, which puts the last at 0.019 * 999 = 18.981 seconds, still inside
    // the recording.
    FillerWordsAnalysis f;
    f.totalCount = 1000;
    f.countPerMinute = 16.7;
    f.comparisonNote = u"Well above your usual rate."_qs;
    for (int i = 0; i < 1000; ++i)
        f.instances << FillerWordInstance{u"same"_qs, i % 2 ? u"um"_qs : u"like"_qs, 0.019 * i,
                                          u"so um I think"_qs};
    auto v = view(R"(
        import QtQuick
        import Tessarine
        Flickable {
            id: page
            objectName: "scroll"
            property var audioPlayer
            property var analysis
            contentHeight: card.y + card.height
            FillerWordsCard { id: card; objectName: "card"; y: 300; width: page.width; analysis: page.analysis; audioPlayer: page.audioPlayer }
        })",
                  {{u"analysis"_qs, InsightCards::fillerWords(f)}});
    spin(50);
    // Asks for the rows anew on each call, because scrolling creates and removes them and an
    // earlier list may no longer hold.
    const auto rows = [&] { return v->shown(u"fillerRow"_qs); };
    ASSERT_FALSE(rows().isEmpty());
    EXPECT_LT(rows().size(), 100) << "not every one of the 1,000 rows";
    const double listTop = v->find(u"fillerList"_qs)->mapToScene({0, 0}).y();
    // Estimates how many rows fit below the top of the list in the 420 high window, at 26 per row
    // and rounded up. The top is held at 0 or more, so the result cannot exceed ceil(420 / 26) =
    // 17. The next check wants more than this plus 8, which shows that rows are also made beyond
    // the visible part.
    const int inView = int(std::ceil((420 - std::max(0.0, listTop)) / 26));
    EXPECT_GT(rows().size(), inView + 8) << "after the first frame, a screen beyond the view too";
    EXPECT_GT(v->find(u"fillerList"_qs)->height(), 1000 * 20)
        << "the list keeps the height of all its rows";

    QQuickItem* scroll = v->root();
    // Scrolls to the very end. This depends on the content height covering all rows, even though
    // few of them exist at a time.
    scroll->setProperty("contentY",
                        scroll->property("contentHeight").toDouble() - scroll->height());
    spin(50);
    const auto last = rows();
    ASSERT_FALSE(last.isEmpty());
    // The row with the highest index is searched for, so the test does not depend on the order in
    // which the rows are returned. The list was checked to be non-empty, because the iterator is
    // dereferenced at once.
    QQuickItem* end = *std::max_element(last.begin(), last.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->property("index").toInt() < b->property("index").toInt();
    });
    EXPECT_EQ(end->property("index").toInt(), 999);
    EXPECT_LT(last.size(), 100);
    QQuickItem* button = QmlView::findIn(end, u"fillerPlay"_qs);
    // The pointer rests on the button before the click, so the tooltip can be checked while the
    // row is only hovered.
    v->move(QmlView::centerOf(button));
    spin(50);
    QObject* tip = v->root()->findChild<QObject*>(u"fillerToolTip"_qs);
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->property("visible").toBool());
    EXPECT_EQ(tip->property("text").toString(), u"Play this moment"_qs);
    v->click(button);
    EXPECT_TRUE(player->isPlaying());
    ASSERT_FALSE(seeks.empty());
    // Compares the moment asked for, not the position reached, and without a tolerance of its own:
    // the time must come through the card's data unrounded.
    EXPECT_DOUBLE_EQ(seeks.back().moment, 0.019 * 999);
    EXPECT_EQ(QmlView::findIn(end, u"momentPlaySymbol"_qs)->property("symbol").toString(),
              u"pause.circle"_qs);
    v->screenshot(u"insightcards"_qs, u"filler-long-list-end"_qs);
}

// Follows one button through three clicks: play, pause, and play again from the start of the
// moment. With a timestamp of 10, both starts go to second 9.
TEST_F(InsightCardSound, ARecommendationsButtonCyclesPauseIdleRestart) {
    load();
    Recommendation r;
    r.title = u"Open with the goal"_qs;
    r.body = u"Say what you want from the call before the details."_qs;
    r.style = RecommendationStyle::Growth;
    r.timestamp = 10;
    r.actionType = RecommendationActionType::Play;
    auto v = view(R"(
        import QtQuick
        import Tessarine
        Item {
            id: top
            property var audioPlayer
            property var rec
            RecommendationCard { x: 16; y: 16; width: 520; recommendation: top.rec; audioPlayer: top.audioPlayer }
        })",
                  {{u"rec"_qs, InsightCards::recommendation(r)}});
    QQuickItem* body = v->find(u"recommendationBody"_qs);
    // The document is read through this item in the next statement, so the test stops here if the
    // item is missing.
    ASSERT_TRUE(body);
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(
        *body->property("textDocument").value<QQuickTextDocument*>()->textDocument(), 2));
    QQuickItem* button = v->find(u"recommendationPlay"_qs);
    ASSERT_TRUE(button && button->isVisible());
    EXPECT_EQ(textOf(button), u"Hear the moment"_qs);
    v->click(button);
    EXPECT_EQ(textOf(button), u"Pause"_qs);
    expectSmallPlayMark(button);
    EXPECT_TRUE(player->isPlaying());
    v->screenshot(u"insightcards"_qs, u"recommendation-playing"_qs);
    v->click(button);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(textOf(button), u"Hear the moment"_qs);
    v->click(button);
    EXPECT_TRUE(player->isPlaying());
    // The pause in between makes no seek, so two entries mean that the third click jumped again. A
    // plain resume would leave only one.
    ASSERT_EQ(seekMoments(), (std::vector<double>{10, 10}));
    EXPECT_NEAR(seeks[1].position, 9, 0.25) << "a paused moment starts again, not resumed";
}

// Feeds the panel both timed rows and plain text, so it can choose between its text and
// interactive modes as the recording comes and goes.
const char* kTranscript = R"(
    import QtQuick
    import Tessarine
    Item {
        id: top
        property var audioPlayer
        property var rows
        property string text
        InteractiveTranscriptView {
            objectName: "panel"
            x: 16; y: 16; width: 520
            segments: top.rows
            transcript: top.text
            audioPlayer: top.audioPlayer
        }
    })";

QVariantList transcriptRows() {
    using S = TranscriptSegment::Speaker;
    // The namespace has to be spelled out: this function has the same name, and an unqualified
    // call would find only this one, which takes no arguments. The rows join end to end at 4 and 8
    // seconds, so a time in the recording's first 12 seconds belongs to one row.
    return tessarine::transcriptRows(
        {TranscriptSegment::make(S::Me, u"Thanks for making the time today."_qs, 0, 4),
         TranscriptSegment::make(
             S::Them,
             u"Of course. Where do you want to start? <img src=http://127.0.0.1:1/x.png>"_qs, 4, 8),
         TranscriptSegment::make(S::Me, u"With the budget, then the hiring plan for the spring."_qs,
                                 8, 12)},
        [](const TranscriptSegment& s) {
            return s.speaker == S::Me ? u"Me"_qs : u"Dana Whitfield"_qs;
        });
}

// Takes the panel from text mode to interactive and back as the recording is loaded and unloaded.
// Clicking a row goes to its exact start, 4 or 8 seconds, without the one second lead that the
// coaching moments have.
TEST_F(InsightCardSound, ATranscriptRowSeeksAndPlaysAndTheRowHeardIsTinted) {
    auto v = view(kTranscript, {{u"rows"_qs, transcriptRows()},
                                {u"text"_qs, u"Thanks for making the time today."_qs}});
    QQuickItem* panel = v->find(u"panel"_qs);
    EXPECT_EQ(panel->property("mode").toString(), u"text"_qs) << "no recording yet";
    // The plain transcript keeps 3 points between its lines.
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(*v->find(u"transcriptText"_qs)
                                                       ->property("textDocument")
                                                       .value<QQuickTextDocument*>()
                                                       ->textDocument(),
                                                  3));
    v->screenshot(u"insightcards"_qs, u"transcript-text"_qs);
    load();
    spin(50);
    ASSERT_EQ(panel->property("mode").toString(), u"interactive"_qs);
    auto rows = v->shown(u"transcriptSegment"_qs);
    ASSERT_EQ(rows.size(), 3);
    v->click(rows[1]);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), 4, 0.25);
    // The tint follows the player's time, which is reported later, so it is waited for. Row 0 ends
    // where row 1 starts and must not be tinted along with it.
    ASSERT_TRUE(waitFor([&] { return rows[1]->property("active").toBool(); }, 20000));
    EXPECT_FALSE(rows[0]->property("active").toBool());
    v->screenshot(u"insightcards"_qs, u"transcript-playing"_qs);
    v->click(rows[2]);  // while playing: jumps and keeps playing
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), 8, 0.25);
    // The player is playing here, so the toggle pauses it. The short spin lets the rows take in
    // the change before they are checked.
    player->togglePlayback();
    spin(30);
    for (QQuickItem* row : rows)
        EXPECT_FALSE(row->property("active").toBool()) << "paused: nothing tinted";
    player->unload();
    spin(30);
    EXPECT_EQ(panel->property("mode").toString(), u"text"_qs);
}

// A row with word times plays from the word clicked; a click beside the text, or on a row
// without word times, plays from the row's start.
TEST_F(InsightCardSound, AClickedWordPlaysFromThatWord) {
    using S = TranscriptSegment::Speaker;
    // The text has two blanks before then, while the word list holds only words and times. An
    // offset in the text therefore cannot be turned into a word by counting blanks.
    TranscriptSegment timed =
        TranscriptSegment::make(S::Me, u"With the budget,  then the hiring plan."_qs, 8, 12);
    timed.words = QList<TranscriptSegment::Word>{
        {u"With"_qs, 8, 8.2},   {u"the"_qs, 8.3, 8.4}, {u"budget,"_qs, 8.5, 9},
        {u"then"_qs, 9.6, 9.8}, {u"the"_qs, 9.9, 10},  {u"hiring"_qs, 10.1, 10.5},
        {u"plan."_qs, 10.6, 11}};
    // The first row has no words and the second has, so one view covers both ways of choosing the
    // start.
    const QVariantList rows = tessarine::transcriptRows(
        {TranscriptSegment::make(S::Them, u"Where do you want to start?"_qs, 4, 8), timed});
    auto v = view(kTranscript, {{u"rows"_qs, rows}, {u"text"_qs, QString()}});
    load();
    spin(50);
    const auto shownRows = v->shown(u"transcriptSegment"_qs);
    ASSERT_EQ(shownRows.size(), 2);
    // The scene point of the middle of the character at `at` of a row's text.
    const auto pointOf = [&](QQuickItem* row, int at) {
        QQuickItem* text = QmlView::findIn(row, u"segmentText"_qs);
        QRectF box;
        // The method is invoked by name because the text item is held here as a plain QQuickItem.
        // The rectangle describes the cursor in front of the character, so the point is moved 4 to
        // the right to land on the character itself.
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, box),
                                  Q_ARG(int, at));
        return text->mapToScene(box.center() + QPointF(4, 0));
    };
    struct Case {
        const char* name;
        int row;
        std::optional<int> at;  // none: beside the text, in the row's time column
        double from;
    };
    const QString text = timed.text;
    // Offsets are looked up in the row's own text. Searching for the word the alone would find the
    // one at offset 5, which starts at 8.3 seconds; searching for the hiring finds the second one,
    // at offset 23, which starts at 9.9.
    const Case cases[] = {
        {"the first word", 1, 0, 8},
        {"a word after a doubled blank", 1, int(text.indexOf(u"then")), 9.6},
        {"the second of two equal words", 1, int(text.indexOf(u"the hiring")), 9.9},
        {"the last word", 1, int(text.indexOf(u"plan")), 10.6},
        {"beside the text", 1, std::nullopt, 8},
        {"a row without word times", 0, 6, 4},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the entry read below comes from this click. The player is
        // still playing from the case before, so the later clicks also test a jump during
        // playback.
        seeks.clear();
        if (c.at)
            v->click(pointOf(shownRows[c.row], *c.at));
        else
            v->click(QmlView::findIn(shownRows[c.row], u"segmentTime"_qs));
        ASSERT_FALSE(seeks.empty()) << c.name;
        // The tolerance is tighter than elsewhere because words lie close together: then starts at
        // 9.6 and the next word at 9.9. The logged position is used, as the current time keeps
        // moving after the click.
        EXPECT_NEAR(seeks.back().position, c.from, 0.05) << c.name;
        EXPECT_TRUE(player->isPlaying()) << c.name;
    }
}

// The chaptered page's transcript card in each of its states: timed lines that say there is
// no audio, then play from their start and tint the line heard; a plain transcript; none.
TEST_F(InsightCardSound, TheTranscriptCardsLinesPlayAndEveryStateDraws) {
    // Declared before the views that receive its address, so it is destroyed after them.
    MeetingPagePlayback playback(player.get());
    const auto analysisOf = [](const QJsonObject& o) { return MeetingAnalysis::fromJson(o); };
    const QJsonArray turns{QJsonObject{{"id", "1"},
                                       {"speaker", "Me"},
                                       {"start", 0},
                                       {"end", 5},
                                       {"text", "Thanks for making the time."}},
                           QJsonObject{{"id", "2"},
                                       {"speaker", "Them"},
                                       {"start", 5},
                                       {"end", 11},
                                       {"label", "S1"},
                                       {"text", "Of course. <img src=http://127.0.0.1:1/x.png>"}},
                           QJsonObject{{"id", "3"},
                                       {"speaker", "Me"},
                                       {"start", 11},
                                       {"end", 16},
                                       {"text", "Budget first, then hiring."}}};
    // The second turn carries the label S1, and the map gives that label the name Dana, which its
    // line must show in place of the speaker value Them.
    const QVariantMap timed =
        MeetingPageCards::transcriptCard(analysisOf({{"duration", 16}, {"turns", turns}}),
                                         QMap<QString, QString>{{u"S1"_qs, u"Dana"_qs}});
    const QVariantMap plain = MeetingPageCards::transcriptCard(
        analysisOf({{"transcript_text", "Me: Thanks.\nThem: Of course."}}), std::nullopt);
    // The text is a single blank, not an empty string, so this also covers text that has nothing
    // to show.
    const QVariantMap empty =
        MeetingPageCards::transcriptCard(analysisOf({{"transcript_text", " "}}), std::nullopt);
    // The first view passes no playback, which leaves the property undefined; the fallback in the
    // binding turns that into null for the card.
    const char* qml = R"(
        import QtQuick
        import Tessarine
        Item {
            id: top
            property var audioPlayer
            property var playback
            property var card
            TranscriptCardView {
                objectName: "card"
                x: 16; y: 16; width: 520
                isOpen: true
                card: top.card
                playback: top.playback ?? null
                audioPlayer: top.audioPlayer
            }
        })";
    {
        // Built before the load and destroyed at the end of this block, so only the state without
        // audio is seen here.
        auto silent = view(qml, {{u"card"_qs, timed}});
        ASSERT_TRUE(silent->find(u"transcriptLines"_qs));
        EXPECT_EQ(silent->find(u"transcriptHint"_qs)->property("text").toString(),
                  u"No audio for this meeting on this computer"_qs);
        silent->screenshot(u"insightcards"_qs, u"transcript-card-no-audio"_qs);
    }
    load();
    auto v = view(qml, {{u"card"_qs, timed}, {u"playback"_qs, QVariant::fromValue(&playback)}});
    spin(50);
    EXPECT_EQ(v->find(u"transcriptHint"_qs)->property("text").toString(),
              u"Click a line to jump"_qs);
    const auto lines = v->shown(u"lineText"_qs);
    ASSERT_EQ(lines.size(), 3);
    // The second line holds an image tag. With the plain text format the tag is shown as typed and
    // not read as markup.
    EXPECT_EQ(lines[1]->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(v->shown(u"lineSpeaker"_qs)[1]->property("text").toString(), u"Dana"_qs)
        << "the record's names first";
    v->click(lines[1]->parentItem());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), 5, 0.25);
    // The current property sits two levels above the text item, while the click above goes to the
    // item one level up. A change to the nesting of the line's items has to be followed here.
    QQuickItem* heard = lines[1]->parentItem()->parentItem();
    ASSERT_TRUE(waitFor([&] { return heard->property("current").toBool(); }, 20000));
    EXPECT_FALSE(lines[0]->parentItem()->parentItem()->property("current").toBool());
    v->screenshot(u"insightcards"_qs, u"transcript-card-playing"_qs);
    player->togglePlayback();

    auto p = view(qml, {{u"card"_qs, plain}, {u"playback"_qs, QVariant::fromValue(&playback)}});
    EXPECT_TRUE(
        p->find(u"transcriptPlain"_qs)->property("text").toString().contains(u"Of course."_qs));
    // Checks that the timed list does not exist at all for a plain transcript, which is stricter
    // than finding it hidden.
    EXPECT_FALSE(p->root()->findChild<QQuickItem*>(u"transcriptLines"_qs));
    const auto* plainDocument = qvariant_cast<QQuickTextDocument*>(
        p->find(u"transcriptPlain"_qs)->property("textDocument"));
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(
        *plainDocument->textDocument(),
        MeetingPageStyle::lineSpacing(MeetingPageStyle::Family::Sans, 14, 1.55)))
        << "the plain transcript keeps its line spacing";
    p->screenshot(u"insightcards"_qs, u"transcript-card-plain"_qs);
    auto e = view(qml, {{u"card"_qs, empty}, {u"playback"_qs, QVariant::fromValue(&playback)}});
    EXPECT_TRUE(e->find(u"transcriptEmpty"_qs)->isVisible());
    e->screenshot(u"insightcards"_qs, u"transcript-card-empty"_qs);
}

TEST_F(InsightCardSound, ACardLineOrATranscriptRowClearsAMomentsStop) {
    load();
    MeetingPagePlayback playback(player.get());
    // Passes the player's time on to the playback, so a stop that was wrongly kept would really
    // pause the player below. The playback is the context object, so the connection ends with it,
    // before the player is destroyed.
    QObject::connect(player.get(), &AudioPlayerViewModel::currentTimeChanged, &playback,
                     [&] { playback.stopIfPastEnd(player->currentTime()); });
    AgendaSettingAnalysis agenda;
    agenda.agendaMoment = AgendaMoment{15, u"Let's cover three things."_qs, AgendaClarity::Clear};
    agenda.suggestion = u"Name the goal first."_qs;
    auto v = view(R"(
        import QtQuick
        import Tessarine
        Item {
            id: top
            property var audioPlayer
            property var agenda
            AgendaSettingCard { x: 16; y: 16; width: 520; analysis: top.agenda; audioPlayer: top.audioPlayer }
        })",
                  {{u"agenda"_qs, InsightCards::agendaSetting(agenda)}});
    // Sets a stop early in the recording. The agenda moment at 15 then starts at 14, far past that
    // stop, so the next time report would pause the player if the stop were still set.
    playback.playMoment(1, 2, 3);
    ASSERT_TRUE(playback.stopAt().has_value());
    v->click(v->find(u"agendaPlay"_qs));
    EXPECT_FALSE(playback.stopAt().has_value());
    // Waiting until 14.4 lets the player report its time after the jump, so the check that it
    // still plays means something.
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 14.4; }, 20000));
    EXPECT_TRUE(player->isPlaying()) << "the chapter moment's stop at 3.8 s paused nothing";

    // A transcript row does the same, and the page's own moment keeps its stop.
    playback.playMoment(2, 1, 1.5);
    EXPECT_TRUE(playback.stopAt().has_value());
    auto t = view(kTranscript, {{u"rows"_qs, transcriptRows()}, {u"text"_qs, QString()}});
    t->click(t->shown(u"transcriptSegment"_qs)[2]);
    EXPECT_FALSE(playback.stopAt().has_value());
    // The third row starts at 8, so reaching 8.5 takes half a second of playing beyond the second
    // moment's stop.
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 8.5; }, 20000));
    EXPECT_TRUE(player->isPlaying());
}

// Every card in its states, with outside text that holds an image tag: nothing is fetched.
TEST_F(InsightCardSound, EveryCardDrawsItsStatesAndFetchesNoImage) {
    // Listens on a free local port that is written into the image tag below. A view that loaded
    // the image would have to connect here and raise the count.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++requests; });
    const QString img = u"<img src=\"http://127.0.0.1:%1/x.png\">"_qs.arg(server.serverPort());

    AgendaSettingAnalysis agenda;
    // The times 95.2 and 4500 lie beyond the 20 second recording and are used only for their
    // labels. The action items at 12.5 are the ones that get played.
    agenda.agendaMoment =
        AgendaMoment{95.2,
                     u"Today I'd like to cover the budget and then the hiring plan, "
                     "and if there is time, the offsite. "_qs +
                         img,
                     AgendaClarity::Implicit};
    agenda.suggestion = u"Say the goal in the first minute."_qs;
    MeetingCloseAnalysis close;
    close.hadSummary = true;
    close.hadNextSteps = true;
    close.closeMoment = CloseMoment{4500, u"Great, so I'll send the notes. "_qs + img};
    close.actionItems = {{u"a"_qs, u"Send the deck "_qs + img, 12.5},
                         {u"b"_qs, u"Book the room"_qs, 12.5}};
    close.suggestion = u"Read back the action items with their owners before you say goodbye."_qs;
    QVariantList recs;
    for (auto style : {RecommendationStyle::Positive, RecommendationStyle::Growth,
                       RecommendationStyle::Neutral, RecommendationStyle::Warning}) {
        Recommendation r;
        r.title = toString(style) + u" "_qs + img;
        r.body =
            u"A body long enough to wrap onto a second line of the card so that the layout shows it in full."_qs;
        r.style = style;
        // Each card gets a timestamp, the neutral one too, so its missing button comes from the
        // action type and not from a missing time.
        r.timestamp = 30;
        r.actionType = style == RecommendationStyle::Neutral ? RecommendationActionType::None
                                                             : RecommendationActionType::Play;
        if (style == RecommendationStyle::Warning)
            r.actionLabel = u"Listen back"_qs;
        recs << InsightCards::recommendation(r);
    }
    const char* qml = R"(
        import QtQuick
        import Tessarine
        Column {
            id: cards
            property var audioPlayer
            property var agenda
            property var agendaEmpty
            property var close
            property var closeEmpty
            property var recs
            x: 16; y: 16; width: 600; spacing: 18
            AgendaSettingCard { width: 560; analysis: cards.agenda; audioPlayer: cards.audioPlayer }
            AgendaSettingCard { width: 560; analysis: cards.agendaEmpty; audioPlayer: cards.audioPlayer }
            MeetingCloseCard { width: 560; analysis: cards.close; audioPlayer: cards.audioPlayer }
            MeetingCloseCard { width: 560; analysis: cards.closeEmpty; audioPlayer: cards.audioPlayer }
            Repeater {
                model: cards.recs
                RecommendationCard { required property var modelData; width: 560; recommendation: modelData; audioPlayer: cards.audioPlayer }
            }
        })";
    // Holds only a suggestion and no moment, so the card has to draw without a quote or a time.
    AgendaSettingAnalysis agendaEmpty;
    agendaEmpty.suggestion = u"No agenda moment was found."_qs;
    MeetingCloseAnalysis closeEmpty;
    closeEmpty.suggestion = QString();
    // Uses a larger window than the default, since eight cards are stacked in one column: two
    // agenda cards, two close cards and four recommendations.
    auto v = view(qml,
                  {{u"agenda"_qs, InsightCards::agendaSetting(agenda)},
                   {u"agendaEmpty"_qs, InsightCards::agendaSetting(agendaEmpty)},
                   {u"close"_qs, InsightCards::meetingClose(close)},
                   {u"closeEmpty"_qs, InsightCards::meetingClose(closeEmpty)},
                   {u"recs"_qs, recs}},
                  {640, 1900});
    EXPECT_TRUE(v->shown(u"recommendationPlay"_qs).isEmpty()) << "no recording: no buttons";
    EXPECT_TRUE(v->shown(u"agendaTime"_qs).isEmpty());
    EXPECT_EQ(textOf(v->find(u"agendaClarity"_qs)), u"Implicit"_qs);
    v->screenshot(u"insightcards"_qs, u"cards-no-recording"_qs);
    load();
    spin(50);
    const auto plays = v->shown(u"recommendationPlay"_qs);
    ASSERT_EQ(plays.size(), 3) << "neutral asks for no play";
    // The buttons follow the order of the styles with neutral left out: positive, growth, warning.
    // Index 2 is therefore the warning card, the only one with its own label.
    EXPECT_EQ(textOf(plays[2]), u"Listen back"_qs);
    // 95.2 seconds is one minute and 35 seconds with the fraction dropped. In the next check, 4500
    // / 60 gives 75 minutes, which are not turned into hours.
    EXPECT_EQ(textOf(v->find(u"agendaTime"_qs)), u"1:35"_qs);
    EXPECT_EQ(textOf(v->find(u"closeTime"_qs)), u"75:00"_qs);
    // Two action items of one time share the playing face.
    const auto items = v->shown(u"actionItemPlay"_qs);
    ASSERT_EQ(items.size(), 2);
    // The second item is clicked and the first is examined. They differ in id and text but share
    // the time 12.5, so the playing state has to be matched by time.
    v->click(items[1]);
    EXPECT_EQ(QmlView::findIn(items[0], u"momentPlaySymbol"_qs)->property("symbol").toString(),
              u"pause.circle"_qs);
    EXPECT_TRUE(items[0]->property("playingThis").toBool());
    EXPECT_FALSE(v->find(u"closePlay"_qs)->property("playingThis").toBool());
    v->screenshot(u"insightcards"_qs, u"cards-playing"_qs);
    // The server reports a connection only while the event loop runs, so without this wait the
    // count could be 0 even if an image had been requested.
    spin(300);
    EXPECT_EQ(requests, 0) << "an image tag in outside text was fetched";
}

}  // namespace
}  // namespace tessarine
