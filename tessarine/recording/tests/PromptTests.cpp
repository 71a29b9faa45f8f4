/*
 * Checks the recording prompts at two levels: the functions that word a title or detail line are
 * called directly with made-up calendar events, and real prompt windows are shown and driven. A
 * window test finds QML items by name, sends keys or mouse events, and reads counters that the
 * prompt's callbacks raise. Countdowns are not waited for: the test calls the panel's own tick as
 * often as it needs. Several tests also save a picture of the card to the recording output folder,
 * which no test compares with anything.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "recording/PromptWindows.h"

using namespace tessarine;

namespace {
// The optionals go into the event untouched, so a test can tell a missing summary (nullopt) from
// an empty one, and leave out the start or the end alone.
CalendarEvent event(std::optional<QString> summary, std::optional<QString> start,
                    std::optional<QString> end, QList<CalendarEventAttendee> attendees = {}) {
    CalendarEvent e;
    e.id = "evt";
    e.summary = summary;
    e.start.dateTime = start;
    e.end.dateTime = end;
    e.attendees = attendees;
    return e;
}
// Only the display name and the self flag are set; a person marked as self is left out of the
// "with" line.
CalendarEventAttendee person(const char* name, bool self = false) {
    CalendarEventAttendee a;
    a.displayName = QString(name);
    a.isSelf = self;
    return a;
}
// Searches from the window's content item down. The helpers below allow for a null result when
// nothing has that name.
QQuickItem* item(PromptWindow& prompt, const char* name) {
    return tessarine::testing::QmlView::findIn(prompt.window()->contentItem(), name);
}
// A missing item and an invisible one both read as "<hidden>", which keeps them apart from a
// visible item whose text is empty. The :: is needed because the local variable hides the function
// of the same name.
QString text(PromptWindow& prompt, const char* name) {
    QQuickItem* item = ::item(prompt, name);
    return item && item->isVisible() ? item->property("text").toString() : QString("<hidden>");
}
bool shown(PromptWindow& prompt, const char* name) {
    QQuickItem* item = ::item(prompt, name);
    return item && item->isVisible();
}
// Calls the QML function by name on the panel, directly and in this thread, so the callbacks of a
// tick have run before the next one starts and the counters can be read straight after.
void tick(PromptWindow& prompt, int times) {
    for (int i = 0; i < times; ++i)
        QMetaObject::invokeMethod(prompt.panel(), "tick");
}
// Turns motion off for as long as it lives. Declare it before the prompt, so that it is destroyed
// after it. The destructor installs a function returning false and does not bring back an earlier
// one, so two of these must not be nested.
struct NoMotion {
    NoMotion() {
        PromptWindow::reduceMotion() = [] { return true; };
    }
    ~NoMotion() {
        PromptWindow::reduceMotion() = [] { return false; };
    }
};
}  // namespace

TEST(PromptTexts, MeetingDetected) {
    using namespace MicActivePrompt;
    const QString nine = "2026-03-02T09:00:00Z", ten = "2026-03-02T10:00:00Z";
    EXPECT_EQ(title(QString("Zoom"), std::nullopt), "Meeting detected");
    EXPECT_EQ(detailText(QString("Zoom"), std::nullopt), "Zoom is using your microphone");
    EXPECT_EQ(title(std::nullopt, std::nullopt), "Meeting detected");
    EXPECT_EQ(detailText(std::nullopt, std::nullopt), "An app is using your microphone");
    EXPECT_EQ(title(std::nullopt, event(std::nullopt, nine, ten)), "Upcoming meeting");
    // Only a missing summary is replaced by "Upcoming meeting"; an empty one is kept as the title.
    EXPECT_EQ(title(std::nullopt, event(QString(""), nine, ten)), "");
    // A start without an end gives no time range; with no attendees no line at all.
    EXPECT_FALSE(detailText(std::nullopt, event(QString("Sync"), nine, std::nullopt)));
    // The same event gives no line of its own, so the text falls back to the app's name when there
    // is one.
    EXPECT_EQ(detailText(QString("Zoom"), event(QString("Sync"), nine, std::nullopt)),
              "Zoom is using your microphone");

    // The expected range goes through the same date functions as the code under test, so the check
    // does not depend on the time zone or time format of the computer.
    const QString range = CalendarDates::formatTime(*CalendarDates::parseDateTime(nine)) +
                          " \u2013 " +
                          CalendarDates::formatTime(*CalendarDates::parseDateTime(ten));
    EXPECT_EQ(detailLine(event(QString("Sync"), nine, ten, {person("Ana")})),
              range + "  \u00B7  with Ana");
    // The user is taken out before the names are counted: three attendees, one of them self, leave
    // two names and no "+1 more".
    EXPECT_EQ(detailLine(event({}, {}, {}, {person("Ana"), person("Me", true), person("Bo")})),
              "with Ana, Bo");
    EXPECT_EQ(detailLine(event({}, {}, {}, {person("Ana"), person("Bo"), person("Cy")})),
              "with Ana, Bo +1 more");
    // Two names are written out and the rest counted: 5 - 2 = 3.
    EXPECT_EQ(detailLine(event({}, {}, {},
                               {person("A"), person("B"), person("C"), person("D"), person("E")})),
              "with A, B +3 more");
}

TEST(PromptTexts, CheckInDuration) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    struct Case {
        qint64 seconds;
        const char* text;
    };
    // Seconds are cut off, not rounded: 59 s is 0 minutes and 61 s is 1, with the plural kept.
    // From 3600 s on the form changes to hours and left-over minutes, so 3661 s is 1h 1m, and
    // hours run on past a day.
    for (const Case& c : {Case{45 * 60, "45 minutes"}, Case{59, "0 minutes"}, Case{61, "1 minutes"},
                          Case{3600, "1h 0m"}, Case{3661, "1h 1m"},
                          Case{3 * 3600 + 59 * 60, "3h 59m"}, Case{30 * 3600, "30h 0m"}}) {
        EXPECT_EQ(StillRecordingPrompt::durationText(start, start.addSecs(c.seconds)), c.text)
            << c.seconds;
    }
}

TEST(Prompts, MeetingDetectedAnswersKeysAndTimesOutOnce) {
    NoMotion noMotion;
    int starts = 0, dismissals = 0;
    MicActivePromptWindowController prompt(
        QString("Zoom"), std::nullopt, [&] { ++starts; }, [&] { ++dismissals; });
    ASSERT_TRUE(prompt.window());
    prompt.show();
    // Key events need an active window, so the test stops here if the window never becomes one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt.window()));
    EXPECT_EQ(text(prompt, "promptTitle"), "Meeting detected");
    EXPECT_EQ(text(prompt, "promptDetail"), "Zoom is using your microphone");
    EXPECT_TRUE(shown(prompt, "promptMark"));  // the tray icon's mark heads the card
    EXPECT_EQ(prompt.window()->width(), 340);
    // The corner position is optional; where none can be given for this screen, the position is
    // not checked.
    if (auto origin =
            PromptWindow::cornerOrigin(prompt.window()->size(), QGuiApplication::primaryScreen())) {
        EXPECT_EQ(prompt.window()->position(), *origin);
    }
    // Lets the event loop run so that the card has been drawn before it is grabbed.
    tessarine::testing::spin(50);
    prompt.window()->grabWindow().save(tessarine::testing::outputDir("recording") +
                                       "/meeting-detected.png");

    // An answer does not close the window by itself: these callbacks only count, so both keys get
    // through to the same prompt. The dismissal counted here is why the time-out below goes from 1
    // to 2.
    QTest::keyClick(prompt.window(), Qt::Key_Return);
    QTest::keyClick(prompt.window(), Qt::Key_Escape);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(dismissals, 1);

    // The limit is 180 ticks, tested from both sides: nothing at 179, one dismissal at 180. The
    // earlier keys did not stop the countdown.
    tick(prompt, 179);
    EXPECT_EQ(dismissals, 1);
    tick(prompt, 1);
    EXPECT_EQ(dismissals, 2);
    tick(prompt, 20);
    EXPECT_EQ(dismissals, 2);  // the time-out comes once

    // A reconfiguration starts the countdown again with the new texts.
    prompt.configure(std::nullopt, event(QString("Design review"), "2026-03-02T09:00:00Z",
                                         "2026-03-02T10:00:00Z"));
    EXPECT_EQ(text(prompt, "promptTitle"), "Design review");
    // Another full 180 ticks are needed, so configure resets both the count and the mark that the
    // time-out has already come.
    tick(prompt, 179);
    EXPECT_EQ(dismissals, 2);
    tick(prompt, 1);
    EXPECT_EQ(dismissals, 3);
}

// A calendar meeting's prompt sets every one of its texts (the name at its head, title, detail,
// both buttons) in the application's brand sans, not the desktop's interface font.
TEST(Prompts, ACalendarPromptSpeaksInTheBrandFont) {
    NoMotion noMotion;
    MicActivePromptWindowController prompt(
        std::nullopt,
        event(QString("Design review"), "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z"), {}, {});
    ASSERT_TRUE(prompt.window());
    prompt.show();
    tessarine::testing::spin(50);
    QStringList texts;
    // A std::function, because a lambda held in auto could not call itself by name. It goes
    // through the whole item tree, children of hidden items included, but isVisible is also false
    // below a hidden parent, so those are not counted.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->isVisible() && item->inherits("QQuickText") &&
            !item->property("text").toString().isEmpty() &&
            item->property("text").toString() != u"T") {  // the mark's letter, in the serif
            texts.append(item->property("text").toString());
            EXPECT_EQ(item->property("font").value<QFont>().family().toStdString(), "Source Sans 3")
                << item->property("text").toString().toStdString();
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(prompt.window()->contentItem());
    // Without this count the test would also pass if the walk found no text at all.
    EXPECT_GE(texts.size(), 5) << texts.join(u" | ").toStdString();
    EXPECT_TRUE(texts.contains(u"Design review"_qs));
    prompt.window()->grabWindow().save(tessarine::testing::outputDir("recording") +
                                       "/calendar-prompt.png");
}

// The two looks, and pressing, which changes only the background's opacity.
TEST(Prompts, ButtonsDrawInThePaletteAndDarkenOnlyWhilePressed) {
    NoMotion noMotion;
    MicActivePromptWindowController prompt(QString("Zoom"), std::nullopt, {}, {});
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt.window()));
    // Reads a part of a button through its property, background for the fill and contentItem for
    // the label; null if the button is not found.
    const auto part = [&](const char* button, const char* name) {
        QQuickItem* item = ::item(prompt, button);
        return item ? item->property(name).value<QQuickItem*>() : nullptr;
    };
    QQuickItem* primary = part("primaryButton", "background");
    QQuickItem* secondary = part("secondaryButton", "background");
    ASSERT_TRUE(primary && secondary);
    // As QML holds them, eight bits a channel.
    const auto rgba = [&](QQuickItem* item) {
        return item->property("color").value<QColor>().rgba();
    };
    EXPECT_EQ(rgba(primary), design::Palette::accent().rgba());
    EXPECT_EQ(rgba(part("primaryButton", "contentItem")), QColor(Qt::white).rgba());
    EXPECT_EQ(rgba(part("secondaryButton", "contentItem")), design::Palette::inkMuted().rgba());
    // Colour and opacity are checked apart, since rgb() ignores alpha. The tolerance is for the
    // eight-bit channel: 0.5 is held as 128/255, about 0.502.
    const QColor sand = secondary->property("color").value<QColor>();
    EXPECT_EQ(sand.rgb(), design::Palette::sandDeep().rgb());
    EXPECT_NEAR(sand.alphaF(), 0.5, 0.01);
    EXPECT_DOUBLE_EQ(primary->opacity(), 1);

    QQuickItem* primaryButton = item(prompt, "primaryButton");
    QQuickItem* secondaryButton = item(prompt, "secondaryButton");
    QTest::mousePress(prompt.window(), Qt::LeftButton, {},
                      tessarine::testing::QmlView::centerOf(primaryButton).toPoint());
    // The primary button fades as an item, from 1 to 0.82, while the secondary one below keeps its
    // colour and raises that colour's alpha from 0.5 to 0.9.
    EXPECT_DOUBLE_EQ(primary->opacity(), 0.82);
    QTest::mouseRelease(prompt.window(), Qt::LeftButton, {},
                        tessarine::testing::QmlView::centerOf(primaryButton).toPoint());
    QTest::mousePress(prompt.window(), Qt::LeftButton, {},
                      tessarine::testing::QmlView::centerOf(secondaryButton).toPoint());
    EXPECT_NEAR(secondary->property("color").value<QColor>().alphaF(), 0.9, 0.01);
    EXPECT_EQ(secondary->property("color").value<QColor>().rgb(), sand.rgb());
    QTest::mouseRelease(prompt.window(), Qt::LeftButton, {},
                        tessarine::testing::QmlView::centerOf(secondaryButton).toPoint());
}

// The check-in keeps no flag: after the 300th tick every tick asks again until it is closed.
TEST(Prompts, CheckInTimesOutOnEveryTickUntilClosed) {
    NoMotion noMotion;
    int keeps = 0, stops = 0, timeouts = 0;
    // The start lies 45 minutes back from the real clock. As seconds are cut off, the text still
    // says 45 when the test takes a few seconds to get there.
    StillRecordingPromptWindowController prompt(
        QDateTime::currentDateTime().addSecs(-45 * 60), [&] { ++keeps; }, [&] { ++stops; },
        [&] { ++timeouts; });
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt.window()));
    EXPECT_TRUE(
        text(prompt, "promptDetail").startsWith("Recording for 45 minutes \u00B7 auto-stops"));
    tessarine::testing::spin(50);
    prompt.window()->grabWindow().save(tessarine::testing::outputDir("recording") +
                                       "/still-recording.png");
    QTest::keyClick(prompt.window(), Qt::Key_Escape);
    QTest::keyClick(prompt.window(), Qt::Key_Return);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(keeps, 1);
    tick(prompt, 299);
    EXPECT_EQ(timeouts, 0);
    tick(prompt, 1);
    EXPECT_EQ(timeouts, 1);
    // One time-out from the 300th tick and nine from these make ten. Whoever handles the time-out
    // must close the prompt or be ready for repeated calls.
    tick(prompt, 9);
    EXPECT_EQ(timeouts, 10);
    // The countdown's own timer keeps running after the time-out, and stops with the window.
    QObject* countdown = prompt.panel()->findChild<QObject*>(QStringLiteral("countdown"));
    ASSERT_TRUE(countdown);
    EXPECT_TRUE(countdown->property("running").toBool());
    prompt.dismiss();
    tessarine::testing::spin(20);
    EXPECT_FALSE(countdown->property("running").toBool());
}

TEST(Prompts, FailedStartOffersSettingsOnlyWhenItCan) {
    int opened = 0;
    // Both hooks are static and shared by all prompts of this kind, so they are set before a
    // prompt is built. This one counts the call and reports success.
    RecordingFailedPromptWindowController::openSettings() = [&] { return ++opened, true; };
    RecordingFailedPromptWindowController::settingsAvailable() = [] { return true; };
    int retries = 0, dismissals = 0;
    {
        // The false says that this failure is not one for the settings, so the button stays hidden
        // although settings are available; it takes both to show it.
        RecordingFailedPromptWindowController prompt(
            "Microphone permission not granted.", false, [&] { ++retries; }, [&] { ++dismissals; });
        prompt.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(prompt.window()));
        EXPECT_FALSE(shown(prompt, "extraButton"));
        EXPECT_EQ(prompt.window()->width(), 380);
        QTest::keyClick(prompt.window(), Qt::Key_Return);
        EXPECT_EQ(retries, 1);
    }
    {
        // 23 characters twelve times, 276 in all, so that the saved picture shows how the card
        // takes a long reason.
        const QString longReason = QString("A reason that goes on. ").repeated(12);
        RecordingFailedPromptWindowController prompt(
            longReason, true, [&] { ++retries; }, [&] { ++dismissals; });
        prompt.show();
        ASSERT_TRUE(shown(prompt, "extraButton"));
        tessarine::testing::spin(50);
        prompt.window()->grabWindow().save(tessarine::testing::outputDir("recording") +
                                           "/recording-failed.png");
        QQuickItem* extra = item(prompt, "extraButton");
        // Emits the button's signal directly, so neither an active window nor a mouse position is
        // needed.
        QMetaObject::invokeMethod(extra, "clicked");
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(dismissals, 1);  // no retry from "Open Settings"
        EXPECT_EQ(retries, 1);
    }
    RecordingFailedPromptWindowController::settingsAvailable() = [] { return false; };
    // This prompt is never shown; the visibility of its items can be read without that.
    RecordingFailedPromptWindowController prompt("x", true, {}, {});
    EXPECT_FALSE(shown(prompt, "extraButton"));  // nothing installed to open
}
