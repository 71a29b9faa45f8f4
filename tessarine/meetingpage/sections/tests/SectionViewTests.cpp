#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <functional>

#include "../../tests/FakePlaybackEngine.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/MeetingPageStores.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "design/TextLineSpacing.h"
#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/sections/ChatBarPreferences.h"
#include "meetingpage/sections/LocalChatSheetModel.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "settings/AppUpdateStatus.h"
#include "settings/SettingsPage.h"

namespace tessarine {
namespace {

using testing::QmlView;
using testing::spin;

// A null item gives an empty string, so a missing item fails the comparison with a readable
// message instead of crashing the test.
QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

// Makes a player over a fake engine that knows one file and its length. With a positive length the
// recording is loaded and its duration awaited; with 0 nothing is loaded, which is the state of a
// meeting without a recording.
std::unique_ptr<AudioPlayerViewModel> player(double seconds) {
    // The player keeps this factory after the function has returned, so the length is captured by
    // value.
    auto p = std::make_unique<AudioPlayerViewModel>([seconds] {
        auto e = std::make_unique<testing::FakePlaybackEngine>();
        e->durations.insert(QStringLiteral("/rec/call.m4a"), seconds);
        return e;
    });
    if (seconds > 0) {
        p->load(QUrl::fromLocalFile(u"/rec/call.m4a"_qs));
        testing::waitFor([&] { return p->duration() > 0; });
    }
    return p;
}

// A ready document as the section hands it to its views.
const char* kReadyList = R"(
    import QtQuick
    import Tessarine
    InsightsSectionBody {
        width: 640
        property var toggles: []
        body: "ready"
        stripCells: [
            {id: "d1", title: "Question quality with a rather long label", symbol: "", pill: {text: "Mixed", foreground: Color.neutral, background: Color.sand}},
            {id: "fillerWords", title: "Filler Words", symbol: "waveform.path.ecg", pill: {text: "Moderate", foreground: Color.caution, background: Color.amberTint}}]
        cards: [
            {id: "recommendations", label: "Recommendations", kind: "recommendations", pill: null, scoreText: "", open: true,
             content: [{id: "r1", title: "Open with the goal", body: "Say what you want from the call first.", icon: "flag", timestamp: 65, timeLabel: "1:05", playable: true}]},
            {id: "d1", label: "Question quality across the discovery call, the pricing talk and the close of the meeting", kind: "dynamic", pill: {text: "Mixed", foreground: Color.neutral, background: Color.sand}, scoreText: "3/5", open: true,
             content: {summary: "You asked good openers but few follow-ups.", nextStep: "Ask one follow-up before moving on.",
                       nextStepBackground: Color.sand, nextStepArrow: Color.neutral,
                       evidence: [{timestamp: 65, timeLabel: "1:05", quote: "What else?", takeaway: "A good follow-up."},
                                  {timestamp: 0, timeLabel: "0:00", quote: "", takeaway: "Said at the very start."}]}},
            {id: "fillerWords", label: "Filler Words", kind: "fillerWords", pill: {text: "Moderate", foreground: Color.caution, background: Color.amberTint}, scoreText: "", open: false,
             content: {facts: ["12 filler words"], moments: [], suggestion: "Pause instead."}}]
        onToggled: (id, wasOpen) => toggles.push(id + ":" + wasOpen)
    })";

// Uses the list above: recommendations open without a pill, a dynamic block open with a pill and a
// score, and filler words closed.
TEST(SectionViews, InsightBlocksOpenCloseAndPlayEvidence) {
    auto audio = player(300);
    QmlView view({QUrl(u"ready.qml"_qs),
                  QByteArray(kReadyList),
                  {{u"audioPlayer"_qs, QVariant::fromValue(audio.get())}}},
                 QSize(680, 900), design::Palette::paperRaised());
    // The root is null when the QML does not load, and everything after this line would
    // dereference it.
    ASSERT_TRUE(view.root());
    const auto cards = view.shown(u"blockCard"_qs);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(textOf(QmlView::findIn(cards[1], u"blockScore"_qs)), u"3/5"_qs);
    // A long label wraps inside its card, and its score stays in view after it.
    QQuickItem* score = QmlView::findIn(cards[1], u"blockScore"_qs);
    // The score's right edge, in the card's coordinates, has to stay 16 pixels inside the card.
    // The label beside it is long enough to push it out if it did not wrap.
    EXPECT_LE(score->mapToItem(cards[1], QPointF(score->width(), 0)).x(), cards[1]->width() - 16);
    EXPECT_GT(QmlView::findIn(cards[1], u"blockLabel"_qs)->property("lineCount").toInt(), 1);
    // Items that do not apply stay in the tree but hidden, so these checks ask for visibility
    // rather than for a null result.
    EXPECT_FALSE(QmlView::findIn(cards[0], u"blockPill"_qs)->isVisible());
    EXPECT_FALSE(QmlView::findIn(cards[2], u"blockContent"_qs)->isVisible());
    // Two cells for three cards: the strip is fed by its own list, which has none for the
    // recommendations.
    EXPECT_EQ(view.shown(u"stripCell"_qs).size(), 2);

    // Only evidence with a time and a loaded recording can be played.
    const auto plays = view.shown(u"evidencePlay"_qs);
    // The block has two pieces of evidence, at 65 and at 0 seconds. Zero counts as having no time,
    // so one button is left.
    ASSERT_EQ(plays.size(), 1);
    view.screenshot(u"meetingsections"_qs, u"insights-ready"_qs);
    view.click(plays[0]);
    // The button hands the evidence's own time to the shared player, and its symbol then follows
    // the player's state to the pause glyph.
    EXPECT_TRUE(audio->isPlayingMoment(65));
    EXPECT_EQ(textOf(QmlView::findIn(plays[0], u"momentPlaySymbol"_qs)),
              design::Icons::glyph(u"pause.circle.fill"));

    // The whole header row toggles, also right of the label.
    QQuickItem* header = QmlView::findIn(cards[2], u"blockHeader"_qs);
    // The point lies 20 pixels from the right end of the header at half its height, well away from
    // a short label such as "Filler Words".
    view.click(header->mapToScene(QPointF(header->width() - 20, header->height() / 2)));
    view.click(QmlView::findIn(cards[0], u"blockHeader"_qs));
    // The signal carries the state before the click: the closed card reports false and the open
    // one true. The two entries also show that one click makes one signal.
    EXPECT_EQ(view.root()->property("toggles").toStringList(),
              (QStringList{u"fillerWords:false"_qs, u"recommendations:true"_qs}));
}

// The evidence has a time, 61 seconds, but no recording is loaded. Both the button and the time
// label must then be gone, since the time is of use only for playing.
TEST(SectionViews, DynamicCardWithoutRecordingShowsNoPlayButtons) {
    auto audio = player(0);
    QmlView view({QUrl(u"dyn.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        DynamicInsightBlockCard {
            width: 560
            block: ({summary: "", nextStep: "", nextStepBackground: "white", nextStepArrow: "black",
                     evidence: [{timestamp: 61, timeLabel: "1:01", quote: "Quoted words", takeaway: ""}]})
        })"),
                  {{u"audioPlayer"_qs, QVariant::fromValue(audio.get())}}},
                 QSize(600, 300), design::Palette::paperRaised());
    ASSERT_TRUE(view.root());
    EXPECT_TRUE(view.shown(u"evidencePlay"_qs).isEmpty());
    EXPECT_TRUE(view.shown(u"evidenceTime"_qs).isEmpty());
    // The card adds the curly quotation marks itself; the data holds the bare words.
    EXPECT_EQ(textOf(view.find(u"evidenceQuote"_qs)), u"\u201CQuoted words\u201D"_qs);
    // Empty texts hide their parts, so no blank gap or empty next-step box is left in the card.
    EXPECT_FALSE(view.find(u"dynamicSummary"_qs)->isVisible());
    EXPECT_FALSE(view.find(u"nextStep"_qs)->isVisible());
}

// The card's texts can be selected and copied; the summary has 3 points between its lines, the
// takeaway and the next step 2, and a long quote is cut after its third line. At the card's width
// on a default page and in a 716-pixel window.
TEST(SectionViews, DynamicCardTextsAreSelectableSpacedAndTheQuoteStopsAtThreeLines) {
    auto audio = player(120);
    // The narrower width makes the texts wrap into more lines, and the spacing and the cut must
    // hold at both.
    for (const int width : {560, 380}) {
        SCOPED_TRACE(width);
        QmlView view({QUrl(u"dynfull.qml"_qs),
                      QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        DynamicInsightBlockCard {
            block: ({summary: "You opened with the agenda and kept the call on it. When the client drifted into pricing you brought them back to the open questions, which left time for the decision at the end.",
                     nextStep: "Send the recap within the hour and name the owner of each open question, so the decision has someone behind it.",
                     nextStepBackground: Color.forestTint, nextStepArrow: Color.link,
                     evidence: [{timestamp: 65, timeLabel: "1:05",
                                 quote: "Let's park pricing for now and come back to it once we know what the pilot covers, because I'd rather not promise a number before the scope is clear and everyone on this call agrees what done means for the first phase of the work, the second phase and the review that closes it, so that nobody finds out at the end that we each meant something else.",
                                 takeaway: "Naming why you park a topic keeps the client with you rather than shut out of it."}]})
        })"),
                      {{u"audioPlayer"_qs, QVariant::fromValue(audio.get())}}},
                     QSize(width + 40, 640), design::Palette::paperRaised());
        ASSERT_TRUE(view.root());
        // The block in the source sets no width, so the test sets it on the root. The window is 40
        // pixels wider.
        view.root()->setWidth(width);
        spin(30);
        // The number is the extra spacing expected between lines. Zero marks the quote, for which
        // no spacing is checked.
        const std::pair<const char*, qreal> texts[] = {{"dynamicSummary", 3},
                                                       {"evidenceQuote", 0},
                                                       {"evidenceTakeaway", 2},
                                                       {"nextStepText", 2}};
        for (const auto& [name, spacing] : texts) {
            QQuickItem* item = view.find(QString::fromUtf8(name));
            ASSERT_TRUE(item) << name;
            EXPECT_TRUE(item->property("selectByMouse").toBool()) << name;
            EXPECT_TRUE(item->property("readOnly").toBool()) << name;
            // The spacing lives in the text document's block formats rather than in a property of
            // the item, so the check has to reach through to the QTextDocument.
            if (spacing > 0)
                EXPECT_TRUE(design::TextLineSpacing::isSpaced(
                    *item->property("textDocument").value<QQuickTextDocument*>()->textDocument(),
                    spacing))
                    << name;
        }
        QQuickItem* quote = view.find(u"evidenceQuote"_qs);
        QQuickItem* frame = view.find(u"evidenceQuoteFrame"_qs);
        ASSERT_TRUE(frame);
        const int lines = quote->property("lineCount").toInt();
        // With three lines or fewer nothing would be cut and the height check below would prove
        // nothing.
        ASSERT_GT(lines, 3);
        // The quote is laid out in full and a frame of three lines' height clips it. With 6 lines
        // and a content height of 120 the frame would be 60 high; one pixel is allowed for
        // rounding.
        EXPECT_NEAR(frame->height(), quote->property("contentHeight").toReal() * 3 / lines, 1);
        EXPECT_TRUE(frame->clip());
        view.screenshot(u"meetingsections"_qs,
                        width == 560 ? u"dynamic-card"_qs : u"dynamic-card-716"_qs);
    }
}

// Loads each body in each of its states and takes a picture of it. The check in code is that the
// source loads; the pictures show the look.
TEST(SectionViews, EveryInsightsStateAndTheVoiceAndPracticeBodies) {
    struct Case {
        const char* name;
        // Holds one component without imports; the loop puts those in front.
        const char* qml;
    } cases[] = {
        {"insights-waiting", R"(InsightsSectionBody { width: 600; body: "waiting" })"},
        {"insights-analyzing", R"(InsightsSectionBody { width: 600; body: "analyzing" })"},
        {"insights-empty", R"(InsightsSectionBody { width: 600; body: "empty" })"},
        {"insights-failed",
         R"(InsightsSectionBody { width: 600; body: "failed"; errorText: "You must be signed in to generate insights" })"},
        {"voice-unavailable", R"(VoiceDeliveryBody { width: 600; body: "unavailable" })"},
        {"voice-running", R"(VoiceDeliveryBody { width: 600; body: "running" })"},
        {"voice-failed", R"(VoiceDeliveryBody { width: 600; body: "failed" })"},
        {"voice-results", R"(VoiceDeliveryBody { width: 600; body: "results"
            results: ({score: 72, assessment: "Steady and clear.", momentsSummary: "Two moments stood out.",
                       scopeLine: "Coaching on the 2 moments where your delivery mattered most — not the whole call",
                       moments: [{id: "a", title: "Opening", startTime: 4, timeLabel: "0:04", excerpt: "So, um, let's start",
                                  observation: "Rushed.", suggestion: "Breathe first.", verdict: {word: "Mixed", foreground: Color.neutral, background: Color.sand}},
                                 {id: "b", title: "Close", startTime: 3725, timeLabel: "62:05", excerpt: "", observation: "", suggestion: "", verdict: null}]}) })"},
        {"practice-list",
         R"(PracticeScenariosBody { width: 600; errorText: "The coach is busy right now. Try again in a minute."
            scenarios: [{id: "1", title: "Push back on scope", description: "The client asks for more.", icon: "dumbbell", sessionText: "3 sessions"},
                        {id: "2", title: "Ask for the budget", description: "", icon: "person.2", sessionText: ""}] })"},
        {"practice-empty", R"(PracticeScenariosBody { width: 600 })"},
        {"banner-transcribe",
         R"(ProcessingBanner { width: 600; note: "Transcription failed: the server did not answer."; transcribe: true })"},
        {"banner-retrying", R"(ProcessingBanner { width: 600; note: ""; retrying: true })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray source = "import QtQuick\nimport Tessarine\n";
        // The imports end in a line break, so the fragment starts on a line of its own.
        source += c.qml;
        // The player is an empty value here, so every body has to load without one, as before a
        // recording is known. The case's name becomes the file name, which a QML error message
        // then shows.
        QmlView view({QUrl(QString::fromUtf8(c.name) + u".qml"_qs),
                      source,
                      {{u"audioPlayer"_qs, QVariant()}}},
                     QSize(640, 520), design::Palette::paperRaised());
        ASSERT_TRUE(view.root());
        view.screenshot(u"meetingsections"_qs, QString::fromUtf8(c.name));
    }
}

TEST(SectionViews, BannerRetryAndDismissFollowTheRunningFlag) {
    QmlView view({QUrl(u"banner.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        ProcessingBanner {
            width: 600
            note: "Summary came back empty."
            property int retries: 0
            property int dismissals: 0
            onRetry: retries++
            onDismiss: dismissals++
        })"),
                  {}},
                 QSize(640, 120));
    ASSERT_TRUE(view.root());
    // The button's label depends on the failed step. This banner does not set the transcribe flag,
    // so it offers to summarize again.
    EXPECT_EQ(textOf(view.find(u"bannerRetry"_qs)), u"Summarize again"_qs);
    // While a retry runs, the spinner takes the button's place and dismissing has no effect, so
    // the banner cannot vanish under work in progress.
    view.root()->setProperty("retrying", true);
    spin(20);
    EXPECT_FALSE(view.find(u"bannerRetry"_qs)->isVisible());
    EXPECT_TRUE(view.find(u"bannerSpinner"_qs)->isVisible());
    view.click(view.find(u"bannerDismiss"_qs));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 0);
    view.root()->setProperty("retrying", false);
    spin(20);
    // The earlier refused click was not kept for later: after this one the count is 1, not 2.
    view.click(view.find(u"bannerDismiss"_qs));
    view.click(view.find(u"bannerRetry"_qs));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 1);
    EXPECT_EQ(view.root()->property("retries").toInt(), 1);
}

TEST(SectionViews, ChatBarSendsTrimmedQuestionsAndKeepsItsPreference) {
    // Collapsing the suggestions is written to the user defaults. The temporary data root keeps
    // that out of the real ones, and standing before the view it outlives it.
    testing::TempDataRoot data;
    QmlView view({QUrl(u"bar.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Item {
            width: 900; height: 400
            property var asked: []
            MeetingChatBar {
                objectName: "bar"
                anchors.bottom: parent.bottom
                width: parent.width
                suggestions: [{prompt: "What should I take away from this meeting?", icon: "lightbulb"},
                              {prompt: "I want to push back on one of the recommendations", icon: "hand.raised"},
                              {prompt: "How was my balance of speaking and listening?", icon: "rectangle.stack"}]
                onAsked: q => parent.asked.push(q)
            }
        })"),
                  {}},
                 QSize(900, 400), design::Palette::paperSunken());
    ASSERT_TRUE(view.root());
    QQuickItem* bar = view.find(u"bar"_qs);
    QQuickItem* send = view.find(u"chatBarSend"_qs);
    // There is nothing to send while the draft is empty.
    EXPECT_FALSE(send->isEnabled());
    // The page is 900 wide, so the bar has to stop at its own greatest width instead of filling
    // the parent.
    EXPECT_LE(view.find(u"chatBar"_qs)->width(), 680);
    // The bar's shadow: blurred over 22 points, 8 down, fading smoothly beside it.
    QQuickItem* shadow = view.find(u"chatBarShadow"_qs);
    ASSERT_TRUE(shadow);
    EXPECT_DOUBLE_EQ(shadow->property("blur").toDouble(), 22);
    QQuickItem* barShape = view.find(u"chatBar"_qs);
    EXPECT_DOUBLE_EQ(shadow->y() - barShape->y(), 8);
    {
        const QImage image = view.screenshot(u"meetingsections"_qs, u"chat-bar"_qs);
        const QRectF box =
            barShape->mapRectToScene(QRectF(0, 0, barShape->width(), barShape->height()));
        // Samples 34 pixels leftwards, starting one pixel outside the bar's left edge. The row is
        // 8 below the bar's middle because the shadow sits 8 lower; 34 reaches past the blur of 22
        // to the plain background.
        const auto fall =
            QmlView::fallOff(image, QPoint(int(box.left()) - 1, int(box.center().y()) + 8),
                             QPoint(-1, 0), 34, design::Palette::paperSunken());
        EXPECT_TRUE(QmlView::fadesSmoothly(fall)) << ::testing::PrintToString(fall);
    }

    QQuickItem* area = view.find(u"composerTextArea"_qs);
    view.click(area);
    // Focus arrives through window events after the click, so it is waited for. The suggestions
    // are listed once the bar has it.
    EXPECT_TRUE(testing::waitFor([&] { return bar->property("focused").toBool(); }));
    EXPECT_EQ(view.shown(u"suggestionRow"_qs).size(), 3);
    view.screenshot(u"meetingsections"_qs, u"chat-bar-focused"_qs);

    // Three blanks are trimmed to nothing, so Return must not send an empty question.
    view.type(area, u"   "_qs);
    QTest::keyClick(&view.window(), Qt::Key_Return);
    spin(20);
    EXPECT_TRUE(view.root()->property("asked").toStringList().isEmpty());

    // A suggestion replaces what was typed and does not send.
    view.click(view.shown(u"suggestionRow"_qs)[1]);
    EXPECT_EQ(bar->property("draft").toString(),
              u"I want to push back on one of the recommendations"_qs);
    EXPECT_TRUE(view.root()->property("asked").toStringList().isEmpty());

    // The draft has a line break and blanks at both ends. What is sent is "Why did the call run
    // long?", with the inner blanks kept.
    bar->setProperty("draft", u"\n  Why did the call run long? \n"_qs);
    spin(20);
    // The key event goes to the item with active focus, which the click on a suggestion may have
    // taken from the text area.
    area->forceActiveFocus();
    QTest::keyClick(&view.window(), Qt::Key_Return);
    spin(30);
    EXPECT_EQ(view.root()->property("asked").toStringList(),
              QStringList{u"Why did the call run long?"_qs});
    // Sending empties the draft and gives up focus, which also puts the suggestion list away.
    EXPECT_EQ(bar->property("draft").toString(), QString());
    EXPECT_FALSE(bar->property("focused").toBool());

    // Collapsing the list is one preference for every bar and every launch.
    bar->setProperty("focused", true);
    spin(30);
    view.click(view.find(u"suggestionHeader"_qs));
    EXPECT_TRUE(view.shown(u"suggestionRow"_qs).isEmpty());
    // The header belongs to the bar, so a click on it must not count as leaving the bar, which
    // would close everything instead of just the rows.
    EXPECT_TRUE(bar->property("focused").toBool());
    // Reading the optional tells a stored false from a value never written; a plain bool could
    // not.
    EXPECT_EQ(UserDefaults::standard().optionalBool(ChatBarPreferences::showSuggestionsKey), false);
    // A newly made preferences object reads the same stored value, as another bar or a later
    // launch would.
    EXPECT_FALSE(ChatBarPreferences().showSuggestions());
    view.click(view.find(u"suggestionHeader"_qs));
    EXPECT_EQ(view.shown(u"suggestionRow"_qs).size(), 3);
}

TEST(SectionViews, UpdateBannerHidesWhileBusyWithAMeetingAndPostsOneRequestPerPress) {
    // Four objects in a chain: the page's wrappers refer to the status and the application state,
    // and the view refers to the wrappers. Destruction in reverse order keeps those references
    // valid.
    AppUpdateStatus status({QUrl(), [] { return std::optional<qint64>(1); }, {}});
    UpdateStatusForMeetingPage updates(status);
    AppState state;
    ProcessingForMeetingPage processing(state);
    QmlView view({QUrl(u"update.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Item {
            width: 700; height: 160
            property MeetingProcessing processing
            MeetingUpdateBanner { objectName: "banner"; anchors.right: parent.right; updateStatus: parent.status; processing: parent.processing }
            property var status
        })"),
                  {{u"status"_qs, QVariant::fromValue<QObject*>(&updates)},
                   {u"processing"_qs, QVariant::fromValue<QObject*>(&processing)}}},
                 QSize(700, 160), design::Palette::paperSunken());
    ASSERT_TRUE(view.root());
    QQuickItem* banner = view.find(u"banner"_qs);
    // No update is known yet, so the banner starts hidden although nothing is busy.
    EXPECT_FALSE(banner->isVisible());
    status.setUpdateAvailable(true);
    spin(20);
    EXPECT_TRUE(banner->isVisible());
    view.screenshot(u"meetingsections"_qs, u"update-banner"_qs);

    int posted = 0;
    // Pressing the button posts a notification instead of calling an updater, so the test counts
    // it as any other listener would.
    auto connection = NotificationHub::instance().observe(
        Notifications::checkForUpdatesRequested, &status, [&](const QVariantMap&) { ++posted; });
    view.click(view.find(u"updateButton"_qs));
    EXPECT_EQ(posted, 1);
    // The press asks for a check and settles nothing, so the banner stays until the update status
    // changes.
    EXPECT_TRUE(banner->isVisible());
    // The handler refers to the local counter and is cut off here, so later posts cannot reach it.
    QObject::disconnect(connection);

    // Recording, processing, or analysing right after a save: each hides it until it ends.
    const std::function<void(bool)> busy[] = {
        [&](bool on) { state.setRecording(on); }, [&](bool on) { state.setProcessingMeeting(on); },
        [&](bool on) {
            // This state is an optional meeting id rather than a flag: any id means that analysis
            // is running, and nullopt ends it.
            state.pipeline().setAnalyzingAfterSave(on ? std::optional(QUuid::createUuid())
                                                      : std::nullopt);
        }};
    // Each state is switched off again before the next, so each is shown to hide the banner by
    // itself and to bring it back when it ends.
    for (const auto& set : busy) {
        set(true);
        spin(20);
        EXPECT_FALSE(banner->isVisible());
        set(false);
        spin(20);
        EXPECT_TRUE(banner->isVisible());
    }
}

TEST(SectionViews, JobPickerListsOrSaysThereAreNone) {
    QmlView view({QUrl(u"jobs.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        JobPickerSheet {
            property var picked: []
            property int cancels: 0
            onSelected: id => picked.push(id)
            onCancelled: cancels++
        })"),
                  {}},
                 QSize(460, 340));
    ASSERT_TRUE(view.root());
    EXPECT_TRUE(view.find(u"jobPickerEmpty"_qs)->isVisible());
    view.screenshot(u"meetingsections"_qs, u"job-picker-empty"_qs);
    QVariantList jobs;
    // Eight rows for the picture of the list. Row 0 has no known company, and row 1 has a title of
    // 200 wide letters, which the row has to keep within its width.
    for (int i = 0; i < 8; ++i)
        jobs << QVariantMap{{u"id"_qs, QString::number(i)},
                            {u"company"_qs, i == 0 ? u"Unknown company"_qs : u"Acme"_qs},
                            {u"title"_qs, i == 1 ? QString(200, u'W') : u"Staff Engineer"_qs}};
    view.root()->setProperty("jobs", jobs);
    spin(30);
    EXPECT_FALSE(view.find(u"jobPickerEmpty"_qs)->isVisible());
    view.screenshot(u"meetingsections"_qs, u"job-picker-list"_qs);
    // A row reports the id from its own data, here the string "0", not its position.
    view.click(view.shown(u"jobRow"_qs)[0]);
    view.click(view.find(u"jobPickerCancel"_qs));
    EXPECT_EQ(view.root()->property("picked").toStringList(), QStringList{u"0"_qs});
    // Picking a job is not a cancel as well: after both clicks the count is 1.
    EXPECT_EQ(view.root()->property("cancels").toInt(), 1);
}

// "People in this meeting" is one line: the label, the chips and the picker from the leading
// edge, then free space. Where the line is short the chips give up width (their names cut)
// rather than wrap under the label.
TEST(SectionViews, ThePeopleRowIsOneLineEndingInFreeSpace) {
    // Four chips with long names and the picker in one row. Two of the people are removable, so
    // chips with and without a remove button stand side by side.
    QmlView view({QUrl(u"people.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Item {
            MeetingPeopleRow {
                objectName: "row"
                width: parent.width
                knownPeople: null
                showsPicker: true
                people: [
                    {id: "ada@example.com", name: "Ada Lovelace-Byron", initials: "AL", removable: true},
                    {id: "grace@example.com", name: "Grace Brewster Hopper", initials: "GH", removable: false},
                    {id: "kat@example.com", name: "Katherine Johnson", initials: "KJ", removable: true},
                    {id: "edsger@example.com", name: "Edsger Wybe Dijkstra", initials: "ED", removable: false}]
            }
        })"),
                  {}},
                 QSize(1400, 120), design::Palette::paperRaised());
    ASSERT_TRUE(view.root());
    // All rectangles are taken in scene coordinates, since the items have different parents and
    // their own x and y could not be compared.
    const auto rect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // At 1400 the names fit in full; at 760 the same chips have to shrink. The view is reused, so
    // the second round also tests resizing.
    for (const int width : {1400, 760}) {
        SCOPED_TRACE(width);
        view.root()->setWidth(width);
        spin(30);
        QQuickItem* row = view.find(u"row"_qs);
        const QList<QQuickItem*> chips = view.shown(u"personChip"_qs);
        ASSERT_EQ(chips.size(), 4);
        const QRectF rowRect = rect(row);
        EXPECT_LE(rowRect.height(), 28.5) << "one line";
        // The list is in the order expected from left to right: label, chips, picker, free space.
        // The helper returns the items that break the line, so an empty list means success.
        QList<QQuickItem*> line{view.find(u"peopleLabel"_qs)};
        line += chips;
        line.append(view.find(u"personAssignField"_qs));
        line.append(view.find(u"peopleRowSpacer"_qs));
        EXPECT_EQ(QmlView::offTheLine(row, line, 8), QStringList());
        for (QQuickItem* chip : chips) {
            QQuickItem* name = QmlView::findIn(chip, u"personChipName"_qs);
            EXPECT_LE(rect(name).right(), rect(chip).right()) << "the name stays in its chip";
            // One expression covers both rounds: at 1400 no name may be cut, at 760 each must be.
            // The boundary of 1000 merely separates the two widths.
            EXPECT_EQ(name->property("truncated").toBool(), width < 1000)
                << name->property("text").toString().toStdString() << " " << name->width() << " of "
                << name->implicitWidth();
        }
        view.screenshot(u"meetingsections"_qs, u"people-row-"_qs + QString::number(width));
    }
}

// Answers from the test, as the connectors of each AI client would.
class ScriptedConnectors : public MCPClientConnectors {
public:
    // Tests may change the set between two checks; the next query reads it as it is then. A client
    // that is not in it counts as not installed.
    QSet<MCPClient> connected;
    // A coroutine to fit the interface, but it awaits nothing, so the answer does not depend on
    // any real client on the machine.
    QCoro::Task<MCPConnectionState> connectionState(MCPClient client) override {
        co_return connected.contains(client) ? MCPConnectionState::Connected
                                             : MCPConnectionState::NotInstalled;
    }
};

TEST(SectionViews, LocalChatSheetHandsThePromptToTheConnectedApps) {
    testing::TempDataRoot data;
    ScriptedConnectors connectors;
    // A QSet has no fixed order, so the order of the status lines checked below must come from the
    // sheet.
    connectors.connected = {MCPClient::ClaudeDesktop, MCPClient::Cursor, MCPClient::ClaudeCode};
    ConnectorsForChatSheet connections(connectors);
    QmlView view({QUrl(u"sheet.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        LocalMeetingChatSheet {
            meetingTitle: "Q3 \"plan\" & review"
            dateText: "Jan 5, 2026"
            question: "What did we decide about the budget, and who owns the follow-up with finance next week?"
            property int closes: 0
            onClosed: closes++
        })"),
                  {{u"connections"_qs, QVariant::fromValue<QObject*>(&connections)}}},
                 QSize(460, 420));
    ASSERT_TRUE(view.root());
    // The connections are queried asynchronously when the sheet opens, so the lines appear a
    // little after the view.
    EXPECT_TRUE(testing::waitFor([&] { return view.shown(u"statusLine"_qs).size() == 3; }));
    QStringList lines;
    for (auto* l : view.shown(u"statusLine"_qs))
        lines << textOf(l);
    // The three sentences tell the three ways apart: opening with the question filled in, copying
    // and pasting by hand, and opening with the prompt on the clipboard.
    EXPECT_EQ(lines,
              (QStringList{u"Claude Desktop is connected. Opens with your question filled in."_qs,
                           u"Claude Code is connected. Copy the prompt and paste it there."_qs,
                           u"Cursor is connected. Opens with the prompt on your clipboard."_qs}));
    EXPECT_EQ(textOf(view.find(u"askInPrimary"_qs)), u"Ask in Claude Desktop"_qs);
    // Claude Code is connected too but gets neither button, as its prompt is pasted by hand. The
    // second button therefore goes to Cursor.
    EXPECT_EQ(textOf(view.find(u"askInOther"_qs)), u"Ask in Cursor"_qs);
    EXPECT_TRUE(view.find(u"mcpSettings"_qs)->isVisible());
    view.screenshot(u"meetingsections"_qs, u"local-chat-sheet"_qs);

    // Copy: the whole prompt, however much the preview shows; the check mark for two seconds.
    view.click(view.find(u"copyPrompt"_qs));
    // The text is read from the sheet's model, because the preview may show just a part of it.
    const QString prompt =
        view.root()->property("model").value<LocalChatSheetModel*>()->promptText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), prompt);
    EXPECT_EQ(view.find(u"copyPrompt"_qs)->property("symbol").toString(), u"checkmark"_qs);
    // The symbol returns after two seconds; the limit of four leaves room for a slow machine.
    EXPECT_TRUE(testing::waitFor(
        [&] { return view.find(u"copyPrompt"_qs)->property("symbol").toString() == u"doc.on.doc"; },
        4000));

    // Escape has to reach the sheet right after a click on one of its buttons, and close it once.
    QTest::keyClick(&view.window(), Qt::Key_Escape);
    EXPECT_EQ(view.root()->property("closes").toInt(), 1);
}

// On a meeting kept on this computer the cloud actions look unavailable yet still answer, and
// the alert that answers them is drawn in the application's look: its title in the brand face
// on a rounded card.
TEST(SectionViews, CloudActionsOfALocalMeetingLookUnavailableAndTheirAlertIsTheAppsOwn) {
    QmlView view({QUrl(u"local.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Item {
            width: 716
            height: 400
            property int voiceAsks: 0
            property var page: ({values: {isLocalMeeting: true},
                                 state: {isGeneratingScenarios: false, privateModeBlockedFeature: ""}})
            Row {
                x: 20; y: 20; spacing: 20
                MeetingVoiceAction {
                    sections: ({voiceAction: "analyze", page: page, analyzeVoiceDelivery: function () { voiceAsks++ }})
                }
                MeetingPracticeAction {
                    page: parent.parent.page
                    sections: ({practiceScenarios: [], generatePracticeScenarios: function () {}})
                }
            }
            PrivateModeAlert {
                feature: "Practice scenarios"
                message: "Practice scenarios runs in the cloud and cannot see meetings stored on this computer."
            }
        })"),
                  {}},
                 QSize(716, 400), design::Palette::paperSunken());
    // The sections and the page are plain script objects with just the members these components
    // read. The voice function counts its calls on the root.
    ASSERT_TRUE(view.root());
    spin(50);
    const auto buttons = view.shown(u"actionButton"_qs);
    ASSERT_EQ(buttons.size(), 2);
    // Dimming alone marks the buttons as unavailable. Really disabling them would swallow the
    // click that is tested at the end.
    for (QQuickItem* b : buttons)
        EXPECT_LT(b->opacity(), 0.6) << textOf(b).toStdString();
    // A popup is drawn in the window's overlay and is not a child of the view's root, so the
    // search starts at the window's content item.
    QQuickItem* overlay = view.window().contentItem();
    QQuickItem* title = QmlView::findIn(overlay, u"alertTitle"_qs);
    ASSERT_TRUE(title && title->isVisible());
    EXPECT_EQ(title->property("text").toString(), u"Not available in Private Mode"_qs);
    // The alert's title is compared by font family, not size, so the 16 given here has no
    // influence on the result.
    EXPECT_EQ(title->property("font").value<QFont>().family(),
              design::BrandFonts::brandSans(16).family());
    view.screenshot(u"meetingsections"_qs, u"private-mode-alert"_qs);
    QQuickItem* ok = QmlView::findIn(overlay, u"privateModeOK"_qs);
    ASSERT_TRUE(ok);
    view.click(ok);
    EXPECT_FALSE(title->isVisible());
    // The alert is closed by now and no longer covers the page. The first button is the voice
    // action, the first item of the row.
    view.click(buttons[0]);
    EXPECT_EQ(view.root()->property("voiceAsks").toInt(), 1)
        << "the unavailable button still answers";
}

// The sheet as the meeting page presents it, in a popup over a window as narrow as the main
// window beside the demo panel: at its own width, its prompt box and buttons inside it.
TEST(SectionViews, TheAskBarPresentsTheLocalChatSheetAtItsWidth) {
    testing::TempDataRoot data;
    QmlView view({QUrl(u"askbar.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Item {
            width: 716
            height: 640
            MeetingAskBar {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                sections: ({showsChatBar: true, chatSuggestions: [], localChatSerial: 1,
                            askAboutMeeting: function (q) {}, closeLocalChat: function () {}})
                page: ({state: {localChatPrompt: {question: "What did we decide about the budget?",
                                                  meetingTitle: "Q3 review", meetingDate: "Jan 5, 2026"}}})
            }
        })"),
                  {}},
                 QSize(716, 640), design::Palette::paperSunken());
    ASSERT_TRUE(view.root());
    QQuickItem* overlay = view.window().contentItem();
    // Finds an item anywhere in the window and gives null when it is missing or hidden, so one
    // test of the pointer covers both.
    const auto shown = [&](const QString& name) {
        QQuickItem* item = QmlView::findIn(overlay, name);
        return item && item->isVisible() ? item : nullptr;
    };
    // The page's state holds a prompt from the start, so the sheet opens without a click. No
    // connections are handed in, hence the notice that there is none.
    ASSERT_TRUE(testing::waitFor([&] { return shown(u"noConnection"_qs) != nullptr; }));
    spin(30);
    const QRectF window(0, 0, 716, 640);
    QQuickItem* preview = shown(u"promptPreview"_qs);
    QQuickItem* sheet = shown(u"localChatSheet"_qs);
    ASSERT_TRUE(sheet && preview);
    const QRectF sheetRect = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
    // The sheet keeps its own 460 pixels. Centred in 716 it runs from 128 to 588, which leaves the
    // window's edges free.
    EXPECT_EQ(sheetRect.width(), 460);
    EXPECT_TRUE(window.contains(sheetRect)) << sheetRect.x() << " " << sheetRect.width();
    EXPECT_NEAR(sheetRect.center().x(), window.center().x(), 1);
    // The prompt box takes the row beside the copy button; both buttons end inside the sheet.
    EXPECT_GT(preview->width(), 300);
    for (const QString& name : {u"copyPrompt"_qs, u"closeSheet"_qs, u"setUpMCP"_qs}) {
        QQuickItem* item = shown(name);
        ASSERT_TRUE(item) << name.toStdString();
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // The buttons must keep 20 pixels from either side of the sheet, so with the sheet at 128
        // they may lie between 148 and 568.
        EXPECT_TRUE(sheetRect.adjusted(20, 0, -20, 0).contains(r)) << name.toStdString();
    }
    // Only the left edge of the button matters here, so a rectangle of one pixel is enough to map.
    const QRectF close = shown(u"closeSheet"_qs)->mapRectToScene(QRectF(0, 0, 1, 1));
    EXPECT_GT(close.x(), sheetRect.center().x()) << "Close ends the button row";
    view.screenshot(u"meetingsections"_qs, u"local-chat-sheet-in-window"_qs);
}

// Records analytics for the length of one test. The data root is a member, so it exists before
// SetUp starts the recording and is removed after TearDown has stopped it.
class SheetHandOff : public ::testing::Test, public testing::AnalyticsRecording {
protected:
    void SetUp() override { startRecordingAnalytics(); }
    void TearDown() override { stopRecordingAnalytics(); }
    testing::TempDataRoot data;
};

TEST_F(SheetHandOff, WindsurfOpensThroughItsDesktopEntryWithThePromptOnTheClipboard) {
    // Desktop entries are looked up in the "applications" folder below XDG_DATA_HOME. A temporary
    // one lets the test supply its own entry, so Windsurf need not be installed.
    QTemporaryDir xdg;
    QDir(xdg.path()).mkpath(u"applications"_qs);
    QFile entry(xdg.path() + u"/applications/windsurf.desktop"_qs);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The entry runs "touch" on a file in the temporary folder, and that file later proves the
    // launch. QString::arg replaces %1 and leaves %F alone, which is the desktop entry's own code
    // for a list of files.
    entry.write(
        QStringLiteral(
            "[Desktop Entry]\nType=Application\nName=Windsurf\nExec=/usr/bin/touch %1/opened %F\n")
            .arg(xdg.path())
            .toUtf8());
    // Closing flushes the text to disk; the lookup would otherwise find an empty entry.
    entry.close();
    qputenv("XDG_DATA_HOME", xdg.path().toUtf8());

    ScriptedConnectors connectors;
    connectors.connected = {MCPClient::Windsurf};
    ConnectorsForChatSheet connections(connectors);
    LocalChatSheetModel sheet;
    sheet.setProperty("meetingTitle", u"T"_qs);
    sheet.setProperty("dateText", u"D"_qs);
    sheet.setProperty("question", u"Q"_qs);
    sheet.setProperty("connections", QVariant::fromValue<QObject*>(&connections));
    // The model picks its primary client from the answers, so the check has to finish before the
    // client is read or anything is handed off.
    testing::awaitTask(sheet.checkConnectionsTask());
    ASSERT_EQ(sheet.primaryClient(), MCPClient::Windsurf);
    // The spy must be in place before the call, as a signal sent earlier would be missed.
    QSignalSpy closes(&sheet, &LocalChatSheetModel::closeRequested);
    sheet.handOff(u"windsurf"_qs);
    EXPECT_EQ(closes.count(), 1);
    // The prompt is built from the three properties: title T, date D and question Q. It goes to
    // the clipboard as part of the hand-off.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              u"Using my Tessarine meeting archive, answer about the meeting \"T\" from D: Q"_qs);
    // The entry starts a separate process, so the file turns up some time after the call returned.
    EXPECT_TRUE(testing::waitFor([&] { return QFile::exists(xdg.path() + u"/opened"_qs); }));
    // The variable applies to the whole process and is removed for later tests, but not before the
    // launch is proven.
    qunsetenv("XDG_DATA_HOME");
    const auto events = analytics->events(u"meeting_chat_mcp_handoff"_qs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].properties.value_or(QVariantMap()).value(u"client"_qs).toString(),
              u"windsurf"_qs);

    // Nothing connected: "Set up MCP", which leaves for the settings' MCP page.
    LocalChatSheetModel none;
    // The same connections object serves the second sheet. It asks the connectors again, so
    // emptying their set is enough to get the state without clients.
    none.setProperty("connections", QVariant::fromValue<QObject*>(&connections));
    connectors.connected.clear();
    testing::awaitTask(none.checkConnectionsTask());
    // This tells "asked and found nothing" from "not asked yet"; in both cases the list of buttons
    // would be empty.
    EXPECT_TRUE(none.checked());
    EXPECT_TRUE(none.askButtons().isEmpty());
    none.openMCPSettings();
    // No settings window is open in this test. The wanted page is left as a pending request, which
    // the settings can pick up when they open.
    EXPECT_EQ(SettingsPages::takePending(), SettingsPage::MCP);
}

}  // namespace
}  // namespace tessarine
