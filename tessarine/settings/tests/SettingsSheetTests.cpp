/*
 * Checks the settings sheet at two depths: plain functions for page names, calendar texts and
 * calendar order are called directly, and a SettingsSheet loaded in a QmlView is driven as a user
 * would drive it. The fixture shows the sheet through its visible property, clicks items found by
 * object name, then reads the page property and the recorded analytics. A page request goes
 * through SettingsPages, whose pending value outlives a single sheet, so it has to be set before
 * the showing that is meant to take it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/MeetingActivityOnAppState.h"
#include "design/Palette.h"
#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"
#include "platform/Analytics.h"
#include "platform/RecordingAnalyticsClient.h"
#include "settings/ProfileSettingsModel.h"
#include "settings/SettingsPage.h"

namespace tessarine::testing {
namespace {

TEST(SettingsPages, RawValuesAndTitles) {
    QStringList raws, titles;
    for (SettingsPage page : allSettingsPages) {
        raws.append(toString(page));
        titles.append(title(page));
        EXPECT_EQ(settingsPageFromString(toString(page)), page);
    }
    EXPECT_EQ(raws, (QStringList{u"general"_qs, u"modelsAI"_qs, u"transcription"_qs, u"mcp"_qs}));
    EXPECT_EQ(titles,
              (QStringList{u"General"_qs, u"Models & AI"_qs, u"Transcription"_qs, u"MCP"_qs}));
    // The lookup is exact: a displayed title, a raw value in another letter case and the empty
    // string each give no page.
    EXPECT_FALSE(settingsPageFromString(u"MCP"));
    EXPECT_FALSE(settingsPageFromString(u"modelsai"));
    EXPECT_FALSE(settingsPageFromString(u""));
    QStringList symbols;
    for (SettingsPage page : allSettingsPages)
        symbols.append(symbolName(page));
    EXPECT_EQ(symbols, (QStringList{u"gearshape"_qs, u"sparkles"_qs, u"waveform"_qs,
                                    u"puzzlepiece.extension"_qs}));
}

TEST(SettingsBuilders, CalendarSummary) {
    const struct {
        qsizetype accounts, calendars;
        const char* text;
    } cases[] = {{0, 0, "Connected"},
                 {0, 3, "Connected"},
                 {1, 1, "1 account \u00B7 1 calendar"},
                 {1, 0, "1 account \u00B7 0 calendars"},
                 {2, 5, "2 accounts \u00B7 5 calendars"}};
    // With no accounts the text is "Connected" whatever the calendar count. Otherwise each noun
    // takes its plural on its own, and zero counts as plural: 1 and 0 give "1 account · 0
    // calendars".
    for (const auto& c : cases)
        EXPECT_EQ(ProfileSettingsModel::calendarSummaryText(c.accounts, c.calendars),
                  QString::fromUtf8(c.text));
}

TEST(SettingsBuilders, CalendarOrderIsPrimaryFirstThenCaseInsensitiveAndStable) {
    const auto names = [](const QList<GoogleCalendarInfo>& list) {
        QStringList out;
        for (const GoogleCalendarInfo& c : list)
            out.append(c.summary);
        return out;
    };
    // "Work" would sort last by name but is the primary calendar, so it leads. "alpha" and "Alpha"
    // are equal without case and stay in the order given, ahead of "beta".
    const QList<GoogleCalendarInfo> given{{u"1"_qs, u"beta"_qs, false},
                                          {u"2"_qs, u"alpha"_qs, false},
                                          {u"3"_qs, u"Work"_qs, true},
                                          {u"4"_qs, u"Alpha"_qs, false}};
    EXPECT_EQ(names(ProfileSettingsModel::orderedCalendars(given)),
              (QStringList{u"Work"_qs, u"alpha"_qs, u"Alpha"_qs, u"beta"_qs}));
    // The same two equal names the other way round. Together the two lists rule out a tie-break by
    // letter case, which would have to fail one of them.
    const QList<GoogleCalendarInfo> swapped{given[3], given[1], given[0]};
    EXPECT_EQ(names(ProfileSettingsModel::orderedCalendars(swapped)),
              (QStringList{u"Alpha"_qs, u"alpha"_qs, u"beta"_qs}))
        << "equal names keep the service's order";
    EXPECT_TRUE(ProfileSettingsModel::orderedCalendars({}).isEmpty());
}

class SettingsSheetTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override { startRecordingAnalytics(); }
    // The view goes first, while the analytics recording is still in place. Clearing the pending
    // page keeps a request that no sheet took from choosing the page in a later test.
    void TearDown() override {
        view.reset();
        SettingsPages::setPending(std::nullopt);
        stopRecordingAnalytics();
    }

    // The alias on the root item is what sheet() reads. The returned reference lasts until the
    // next open() or TearDown, as the fixture owns the view.
    QmlView& open() {
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/test/Settings.qml"_qs),
                            "import QtQuick\nimport Tessarine\n"
                            "Item { property alias sheet: sheet\n"
                            "  SettingsSheet { id: sheet; objectName: \"settingsSheet\" } }\n",
                            {}},
            QSize(840, 700), design::Palette::paperSunken());
        return *view;
    }
    QObject* sheet() const { return view->root()->property("sheet").value<QObject*>(); }
    void show(bool shown) {
        sheet()->setProperty("visible", shown);
        spin(30);
    }
    QString page() const { return sheet()->property("page").toString(); }
    // The search starts at the window's content item and not at the view's root, so items placed
    // in the window outside the root's own subtree are found too.
    QQuickItem* overlay(const QString& name) const {
        return QmlView::findIn(view->window().contentItem(), name);
    }

    // Declared ahead of the view, so it is created before it and destroyed after it.
    TempDataRoot root;
    std::unique_ptr<QmlView> view;
};

TEST_F(SettingsSheetTest, OpensOnThePageAskedForOnceThenOnGeneral) {
    open();
    SettingsPages::setPending(SettingsPage::MCP);
    show(true);
    EXPECT_EQ(page(), u"mcp");
    EXPECT_FALSE(SettingsPages::takePending()) << "taken by the sheet";
    QQuickItem* mcp = overlay(u"mcpSettingsPage"_qs);
    ASSERT_TRUE(mcp && mcp->isVisible());
    // The row names are the prefix plus the pages' raw values, so a new or renamed page has to be
    // changed here as well.
    for (const char* raw : {"general", "modelsAI", "transcription", "mcp"})
        EXPECT_TRUE(overlay(u"settingsPage_"_qs + QLatin1String(raw))->isVisible()) << raw;
    view->screenshot(u"settings"_qs, u"SettingsSheet-mcp"_qs);

    // The request was used up by the first showing, so the second one returns to General instead
    // of keeping the page shown last.
    show(false);
    show(true);
    EXPECT_EQ(page(), u"general") << "nothing pending";
    QQuickItem* card = overlay(u"granolaCard"_qs);
    ASSERT_TRUE(card && card->isVisible()) << "General shows the notes-app card";
    EXPECT_TRUE(overlay(u"calendarCard"_qs)->isVisible());
    EXPECT_EQ(overlay(u"accountEmail"_qs)->property("text").toString(), u"\u2014")
        << "no e-mail loaded";
    view->screenshot(u"settings"_qs, u"SettingsSheet-general"_qs);
}

TEST_F(SettingsSheetTest, ReportsEachShowingEveryClickAndOneCloseForEscape) {
    open();
    show(true);
    view->click(overlay(u"settingsPage_mcp"_qs));
    // The page does not change with this click, yet it has to be reported.
    view->click(overlay(u"settingsPage_mcp"_qs));
    EXPECT_EQ(page(), u"mcp");
    const auto opened = analytics->events(u"settings_page_opened"_qs);
    ASSERT_EQ(opened.size(), 2u) << "a click on the selected row reports again";
    // An event without properties yields an empty string here, which fails the comparison instead
    // of reading an empty optional.
    for (const auto& event : opened)
        EXPECT_EQ(event.properties.value_or(QVariantMap()).value(u"page"_qs).toString(), u"mcp");

    // A page asked for while open waits for the next showing.
    SettingsPages::setPending(SettingsPage::Transcription);
    // Gives the sheet time to react, so that a page change wrongly caused by the request would
    // show in the next check.
    spin(20);
    EXPECT_EQ(page(), u"mcp");

    QTest::keyClick(&view->window(), Qt::Key_Escape);
    spin(30);
    EXPECT_FALSE(sheet()->property("visible").toBool());
    EXPECT_EQ(eventCount(u"settings_closed"_qs), 1u);

    show(true);
    EXPECT_EQ(page(), u"transcription");
    view->click(overlay(u"settingsClose"_qs));
    spin(30);
    EXPECT_FALSE(sheet()->property("visible").toBool());
    EXPECT_EQ(eventCount(u"settings_closed"_qs), 2u);
    EXPECT_EQ(eventCount(u"settings_opened"_qs), 2u);
    // Two showings and two row clicks have happened by now; a count of 2 therefore means that a
    // screen is reported for each showing, not for each page.
    const auto screens = analytics->delivered(RecordingAnalyticsClient::Kind::Screen);
    EXPECT_EQ(std::count_if(screens.begin(), screens.end(),
                            [](const auto& c) { return c.name == u"Settings"; }),
              2);
}

TEST_F(SettingsSheetTest, TheTranscriptionPageIsShownFromTheList) {
    open();
    show(true);
    view->click(overlay(u"settingsPage_transcription"_qs));
    EXPECT_EQ(page(), u"transcription");
    QQuickItem* transcription = overlay(u"transcriptionSettingsPage"_qs);
    ASSERT_TRUE(transcription && transcription->isVisible());
    EXPECT_TRUE(overlay(u"parakeetDownloadButton"_qs)->isVisible())
        << "no model set in a fresh data root";
    view->screenshot(u"settings"_qs, u"SettingsSheet-transcription"_qs);
}

TEST_F(SettingsSheetTest, TheModelsAIPageIsShownFromTheList) {
    // A processing mode stored earlier could leave the switch checked, so the test starts from the
    // unset default.
    UserDefaults::standard().remove(LocalAISettings::processingModeKey);
    open();
    show(true);
    view->click(overlay(u"settingsPage_modelsAI"_qs));
    EXPECT_EQ(page(), u"modelsAI");
    QQuickItem* models = overlay(u"modelsAISettingsPage"_qs);
    ASSERT_TRUE(models && models->isVisible());
    QQuickItem* toggle = overlay(u"privateModeSwitch"_qs);
    EXPECT_TRUE(toggle->isEnabled()) << "no recording in a view without the application's state";
    EXPECT_FALSE(toggle->property("checked").toBool());
    view->screenshot(u"settings"_qs, u"SettingsSheet-modelsAI"_qs);

    // The meeting activity handed to the sheet reaches the page.
    AppState state;
    // Refers to state, so it is declared after it and destroyed before it.
    MeetingActivityOnAppState activity(state);
    sheet()->setProperty("meetingActivity", QVariant::fromValue<QObject*>(&activity));
    state.setRecording(true);
    spin(20);
    EXPECT_FALSE(toggle->isEnabled());
    // The sheet lives until TearDown, longer than the local activity, so the pointer is taken back
    // before the activity is destroyed.
    sheet()->setProperty("meetingActivity", QVariant::fromValue<QObject*>(nullptr));
}

}  // namespace
}  // namespace tessarine::testing
