// The settings sheet offscreen, signed in to the local stand-in with calendar accounts seeded in
// its calendar functions: the calendar card in each state, and sign-out.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QQuickItem>

#include <memory>

#include "BackendFixture.h"
#include "CalendarFunctions.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/ServicesForSettings.h"
#include "calendar/CalendarSelectionStore.h"
#include "calendar/CalendarService.h"
#include "design/Palette.h"
#include "foundation/NotificationHub.h"
#include "platform/RecordingAnalyticsClient.h"
#include "settings/ProfileSettingsModel.h"

namespace tessarine::testing {
namespace {

using localbackend::CalendarAccount;
using localbackend::Fault;
using localbackend::Response;

// The card's connection check asks this path, so a delay or an error placed on it steers the
// card's state.
const QString kEventsPath = u"/functions/v1/google-calendar-events-fetch"_qs;

// Calendars "<id>-cN" named "Calendar N", the first one primary.
CalendarAccount account(const QString& id, int calendars, const QString& source = u"login"_qs,
                        bool reachable = true) {
    CalendarAccount made;
    made.id = id;
    made.email = id + u"@example.com"_qs;
    made.source = source;
    made.reachable = reachable;
    for (int i = 0; i < calendars; ++i)
        made.calendars.append(QJsonObject{{"id", id + u"-c"_qs + QString::number(i)},
                                          {"summary", u"Calendar %1"_qs.arg(i)},
                                          {"primary", i == 0}});
    return made;
}

// Holds the whole chain behind the sheet: the services and stores on the signed-in client, the two
// adapters the QML sees, and the view on top. Tests seed accounts and faults first and call open()
// afterwards, because the card starts its connection check as the sheet comes up.
class SettingsSheetOnBackend : public BackendTest, protected AnalyticsRecording {
protected:
    void SetUp() override {
        startRecordingAnalytics();
        // Has to come before the lines below, which use the backend and the client.
        BackendTest::SetUp();
        calendar = std::make_unique<localbackend::CalendarFunctions>(*backend);
        signIn(*client);
        service = std::make_unique<CalendarService>(*client);
        CalendarSelectionStore::Options options;
        // Addresses are collected rather than opened; the consent test plays the browser with the
        // first of them.
        options.openBrowser = [this](const QUrl& url) { opened.append(url); };
        // Short, so that tests waiting for a stored selection do not wait long.
        options.saveDelayMs = 50;
        calendars = std::make_unique<CalendarSelectionStore>(*service, options);
        calendarsSeen = std::make_unique<CalendarsForSettings>(*calendars, *service);
        profile = std::make_unique<ProfileStore>(*client);
        AuthStore::Options authOptions;
        authOptions.openBrowser = [](const QUrl&) {};
        auth = std::make_unique<AuthStore>(*client, authOptions);
        settingsAccount = std::make_unique<AccountForSettings>(*auth, *profile);
    }
    // Takes things down from the top: the view first, because its QML holds plain pointers to the
    // objects below, then the adapters, then the stores and services they were built on.
    void TearDown() override {
        view.reset();
        spin(50);
        // Lets work that is still pending finish while the store and its service exist.
        awaitTask(calendars->whenIdle());
        settingsAccount.reset();
        calendarsSeen.reset();
        calendars.reset();
        auth.reset();
        profile.reset();
        service.reset();
        BackendTest::TearDown();
        // Kept until the base has torn down, so the calendar functions are still in place while
        // that happens.
        calendar.reset();
        stopRecordingAnalytics();
    }

    void open() {
        // The stores reach the scene as properties of the root item. Inside the sheet a bare
        // `account` would mean the sheet's own property and bind it to itself, hence
        // `parent.account` and the like.
        view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(u"qrc:/test/SettingsOnBackend.qml"_qs),
                "import QtQuick\nimport Tessarine\n"
                "Item { property alias sheet: sheet\n"
                "  property ProfileStore profileStore\n"
                "  property SettingsAccount account\n"
                "  property SettingsCalendars calendars\n"
                "  SettingsSheet { id: sheet; profileStore: parent.profileStore;\n"
                "                  account: parent.account;\n"
                "                  calendars: parent.calendars } }\n",
                {{u"profileStore"_qs, QVariant::fromValue<QObject*>(profile.get())},
                 {u"account"_qs, QVariant::fromValue<QObject*>(settingsAccount.get())},
                 {u"calendars"_qs, QVariant::fromValue<QObject*>(calendarsSeen.get())}}},
            QSize(840, 700), design::Palette::paperSunken());
        sheet()->setProperty("visible", true);
        // The account section appears only with a loaded profile, so a test that goes on from here
        // can count on one.
        ASSERT_TRUE(waitFor([&] { return shown(u"accountSection"_qs); })) << "the profile loaded";
    }
    QObject* sheet() const { return view->root()->property("sheet").value<QObject*>(); }
    ProfileSettingsModel* model() const {
        return qobject_cast<ProfileSettingsModel*>(sheet()->property("model").value<QObject*>());
    }
    // Null when there is none: the tests also look for items that must be gone.
    static QQuickItem* lookup(QQuickItem* from, const QString& name) {
        // A null start is allowed, so inRow() on a missing row gives null instead of crashing.
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        // Depth first along the visual children, and the first match wins. Names such as
        // calendarAccountStatus occur once per account, so those have to be searched from their
        // own row.
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = lookup(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* item(const QString& name) const {
        return lookup(view->window().contentItem(), name);
    }
    // False both for something hidden and for something that does not exist, so a negative check
    // does not tell the two apart.
    bool shown(const QString& name) const {
        if (QQuickItem* found = item(name))
            return found->isVisible();
        // A popup is an object but not an item, so the walk over the items cannot find it; it is
        // looked up by name among the window's objects instead.
        QObject* popup = view->window().findChild<QObject*>(name);
        return popup && popup->property("visible").toBool();
    }
    // The item must exist, as there is no null check here; use shown() or item() where it may be
    // absent.
    QString text(const QString& name) const { return item(name)->property("text").toString(); }
    QString cardState() const {
        // The model's value has three states: invalid while the check runs, then true or false.
        const QVariant connected = model()->calendarConnected();
        return connected.isValid() ? (connected.toBool() ? u"connected"_qs : u"none"_qs)
                                   : u"checking"_qs;
    }
    bool waitForCard(const QString& state) {
        // The extra 30 ms let the QML follow the model. They are spent only when the state was
        // reached, and the comma expression then yields true; a timeout gives false straight away.
        return waitFor([&] { return cardState() == state; }) && (spin(30), true);
    }
    // The button toggles, so call this only while the picker is closed. Any status other than the
    // loading one ends the wait, an error included, which lets the failing-list test use it too.
    void openPicker() {
        view->click(item(u"calendarManage"_qs));
        ASSERT_TRUE(waitFor([&] { return !calendars->statusText().startsWith(u"Loading"); }));
        spin(160);  // past the opening's easing
    }
    // Rows are named by email, while the boxes in them are named by calendar id.
    QQuickItem* row(const QString& email) const { return item(u"calendarAccount_"_qs + email); }
    QQuickItem* inRow(const QString& email, const QString& name) const {
        QQuickItem* r = row(email);
        return lookup(r, name);
    }
    // The box must have been made already; those of an account far down the page are not until it
    // is scrolled near.
    bool checked(const QString& calendarId) const {
        return item(u"calendar_"_qs + calendarId)->property("checked").toBool();
    }
    void screenshot(const QString& name) {
        view->screenshot(u"settings"_qs, u"SettingsSheet-"_qs + name);
    }

    TempDataRoot root;
    std::unique_ptr<localbackend::CalendarFunctions> calendar;
    std::unique_ptr<CalendarService> service;
    std::unique_ptr<CalendarSelectionStore> calendars;
    std::unique_ptr<ProfileStore> profile;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<CalendarsForSettings> calendarsSeen;
    std::unique_ptr<AccountForSettings> settingsAccount;
    std::unique_ptr<QmlView> view;
    // Filled by the calendar store's openBrowser callback, in the order of the calls.
    QList<QUrl> opened;
};

TEST_F(SettingsSheetOnBackend, EachKindOfAccountShowsItsControls) {
    // The first argument is the signed-in user, the second a calendar account that user has
    // linked. The four accounts combine both sources with reachable and unreachable.
    calendar->addAccount(u"ada@example.com"_qs, account(u"ada"_qs, 3));
    calendar->addAccount(u"ada@example.com"_qs, account(u"team"_qs, 2, u"dedicated"_qs));
    calendar->addAccount(u"ada@example.com"_qs, account(u"old"_qs, 1, u"dedicated"_qs, false));
    calendar->addAccount(u"ada@example.com"_qs, account(u"gone"_qs, 0, u"login"_qs, false));
    // Slow enough to be seen: the card checks before it shows a header.
    backend->addFault(
        {{}, kEventsPath, Fault::Kind::Respond, Response::json(200, QJsonArray()), 400});
    // The fault's 400 ms must outlast the wait for the profile in here, since the checking state
    // is looked at right afterwards. Its answer, a 200 with an empty list of events, still counts
    // as connected.
    open();
    EXPECT_TRUE(shown(u"calendarChecking"_qs));
    EXPECT_FALSE(shown(u"calendarHeader"_qs));
    screenshot(u"calendar-checking"_qs);

    ASSERT_TRUE(waitForCard(u"connected"_qs));
    EXPECT_EQ(text(u"calendarSubtitle"_qs), u"Connected") << "whatever the number of accounts";
    EXPECT_TRUE(shown(u"calendarAddAccount"_qs));
    EXPECT_FALSE(shown(u"calendarConnect"_qs));
    screenshot(u"calendar-connected"_qs);

    QQuickItem* chevron = item(u"calendarManageChevron"_qs);
    ASSERT_TRUE(chevron);
    EXPECT_EQ(chevron->rotation(), 0);
    openPicker();
    EXPECT_EQ(chevron->rotation(), 180) << "turned over while the picker is open";
    {
        QQuickItem* manage = item(u"calendarManage"_qs);
        // Mapped into the button's coordinates, so its edges can be compared with the button's
        // width directly.
        const QRectF box = chevron->mapRectToItem(manage, chevron->boundingRect());
        EXPECT_GT(box.left(), manage->width() / 2) << "after the text";
        EXPECT_LE(box.right(), manage->width()) << "inside the pill";
    }
    // Three calendars: the main ones of ada, team and old, ticked by default. The account old
    // counts although it is unreachable, and gone has no calendars to add.
    EXPECT_EQ(text(u"calendarSubtitle"_qs), u"4 accounts \u00B7 3 calendars");
    // The badge goes with the source "login", Disconnect with "dedicated", and Reconnect with an
    // unreachable account. An unreachable account's status is the error in place of the count.
    const struct {
        const char* email;
        bool signInBadge, reconnect, disconnect;
        const char* status;
    } rows[] = {
        {"ada@example.com", true, false, false, "1 of 3 calendars"},
        {"team@example.com", false, false, true, "1 of 2 calendars"},
        {"old@example.com", false, true, true, "Google no longer accepts this connection."},
        {"gone@example.com", true, true, false, "Google no longer accepts this connection."}};
    for (const auto& r : rows) {
        const QString email = QString::fromUtf8(r.email);
        ASSERT_TRUE(row(email)) << r.email;
        // An item missing from the row counts as not visible, so the layout may either hide a
        // control or leave it out.
        const auto visible = [&](const QString& name) {
            QQuickItem* found = inRow(email, name);
            return found && found->isVisible();
        };
        EXPECT_EQ(visible(u"calendarSignInBadge"_qs), r.signInBadge) << r.email;
        EXPECT_EQ(visible(u"calendarReconnect"_qs), r.reconnect) << r.email;
        EXPECT_EQ(visible(u"calendarDisconnect"_qs), r.disconnect) << r.email;
        EXPECT_EQ(inRow(email, u"calendarAccountStatus"_qs)->property("text").toString(),
                  QString::fromUtf8(r.status));
    }
    EXPECT_TRUE(checked(u"ada-c0"_qs)) << "no stored choice: the main calendar";
    EXPECT_FALSE(checked(u"ada-c1"_qs));
    screenshot(u"calendar-picker"_qs);

    // Closing folds the picker away rather than dropping it.
    QQuickItem* picker = item(u"calendarPicker"_qs);
    // Taken while the picker is fully open. More than half of it left right after the click shows
    // that the folding is still under way.
    const qreal openHeight = picker->height();
    view->click(item(u"calendarManage"_qs));
    EXPECT_TRUE(picker->isVisible());
    EXPECT_GT(picker->height(), openHeight / 2);
    ASSERT_TRUE(waitFor([&] { return !picker->isVisible(); }));
    EXPECT_EQ(picker->height(), 0);

    // The picker reloads as it opens: the loading row, and the subtitle waits for the accounts.
    backend->addFault({{},
                       u"/functions/v1/google-calendar-list"_qs,
                       Fault::Kind::Respond,
                       Response::json(200, QJsonObject{{"accounts", QJsonArray()}}),
                       400});
    // A plain click rather than openPicker(), which would wait until the loading is over. The
    // list's answer takes 400 ms, so the look after 200 ms falls in between.
    view->click(item(u"calendarManage"_qs));
    spin(200);  // opened all the way
    EXPECT_EQ(text(u"calendarPickerStatus"_qs), u"Loading calendars\u2026");
    EXPECT_EQ(text(u"calendarSubtitle"_qs), u"Connected");
    screenshot(u"calendar-loading"_qs);
    // No status means neither loading nor an error, so the list has arrived.
    ASSERT_TRUE(waitFor([&] { return calendars->status() == std::nullopt; }));
    spin(30);
    EXPECT_FALSE(row(u"ada@example.com"_qs)) << "an empty list shows only the hint";
    // With no accounts to count, the subtitle falls back to the connection, which comes from a
    // separate request and still stands.
    EXPECT_EQ(text(u"calendarSubtitle"_qs), u"Connected");
}

TEST_F(SettingsSheetOnBackend, WithoutAnAccountTheCardOffersAConnection) {
    open();
    ASSERT_TRUE(waitForCard(u"none"_qs)) << "the stand-in answers 401 without an account";
    // The sheet may still be bringing its page in on a busy machine.
    EXPECT_TRUE(waitFor([&] { return shown(u"calendarConnect"_qs); }));
    EXPECT_FALSE(shown(u"calendarAddAccount"_qs));
    EXPECT_EQ(text(u"calendarManage"_qs), u"Manage accounts");
    screenshot(u"calendar-none"_qs);

    // A failing list with nothing to show: the error alone.
    backend->addFault({{},
                       u"/functions/v1/google-calendar-list"_qs,
                       Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"error", "boom"}})});
    openPicker();
    // The same button closes the open picker, so its label changes from "Manage accounts".
    EXPECT_EQ(text(u"calendarManage"_qs), u"Done");
    EXPECT_TRUE(shown(u"calendarPickerStatus"_qs));
    // Only that there is a message is checked, not its wording.
    EXPECT_FALSE(text(u"calendarPickerStatus"_qs).isEmpty());
    EXPECT_FALSE(shown(u"calendarPickerHint"_qs));
    screenshot(u"calendar-list-failed"_qs);
}

TEST_F(SettingsSheetOnBackend, TenCalendarsPerAccountAreSavedInTheStandInAndAnEleventhIsRefused) {
    // Both accounts have more than ten calendars, so the limit is what stops the choice and not
    // the end of the list.
    calendar->addAccount(u"ada@example.com"_qs, account(u"ada"_qs, 12));
    calendar->addAccount(u"ada@example.com"_qs, account(u"team"_qs, 11, u"dedicated"_qs));
    open();
    ASSERT_TRUE(waitForCard(u"connected"_qs));
    openPicker();

    // The main calendar is the first of the ten: the choice starts from what is ticked.
    QStringList ada{u"ada-c0"_qs};
    // Starts at 1 because c0 is ticked already and a click would untick it: one default plus nine
    // clicks make ten, and c10 below is the eleventh.
    for (int i = 1; i <= 9; ++i) {
        ada.append(u"ada-c%1"_qs.arg(i));
        view->click(item(u"calendar_"_qs + ada.last()), 5);
    }
    view->click(item(u"calendar_ada-c10"_qs));
    EXPECT_FALSE(checked(u"ada-c10"_qs));
    EXPECT_TRUE(checked(u"ada-c9"_qs));
    EXPECT_TRUE(shown(u"calendarPickerError"_qs));
    EXPECT_EQ(text(u"calendarPickerError"_qs), u"Up to 10 calendars per account.");
    EXPECT_EQ(
        inRow(u"ada@example.com"_qs, u"calendarAccountStatus"_qs)->property("text").toString(),
        u"10 of 12 calendars");

    // The limit is per account: the other one still takes ten, and the message stays. Its
    // boxes lie below the page's fold, so they are ticked through the card's own call.
    QStringList team{u"team-c0"_qs};
    for (int i = 1; i <= 9; ++i) {
        team.append(u"team-c%1"_qs.arg(i));
        // Goes through the model, so no box has to be in view; the store treats it as another
        // choice, and the ticks are read back from the boxes below.
        model()->toggleCalendar(u"team"_qs, team.last());
    }
    spin(30);
    EXPECT_TRUE(checked(u"team-c9"_qs));
    EXPECT_EQ(text(u"calendarPickerError"_qs), u"Up to 10 calendars per account.");
    EXPECT_EQ(text(u"calendarSubtitle"_qs), u"2 accounts \u00B7 20 calendars");
    screenshot(u"calendar-limit"_qs);

    // Saving is delayed and runs per account, so the backend is polled until both have their ten.
    // The size is tested first, which keeps the indexes valid.
    ASSERT_TRUE(waitFor([&] {
        const auto saved = calendar->accounts(u"ada@example.com"_qs);
        return saved.size() == 2 && saved[0].selected.size() == 10 &&
               saved[1].selected.size() == 10;
    }));
    // The order in which the choices are stored does not matter here, only which ones they are.
    auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    // The accounts come back in the order they were added: ada first, then team.
    const auto saved = calendar->accounts(u"ada@example.com"_qs);
    EXPECT_EQ(sorted(saved[0].selected), sorted(ada));
    EXPECT_EQ(sorted(saved[1].selected), sorted(team));
    // The stored selection can be seen before the store has finished its own work, so the events
    // are read only once it is idle.
    awaitTask(calendars->whenIdle());
    const auto changes = analytics->events(u"calendar_selection_changed"_qs);
    ASSERT_FALSE(changes.empty());
    // The count is that of one account, 10, not the 20 of both together.
    EXPECT_EQ(changes.back().properties.value_or(QVariantMap()).value(u"count"_qs).toInt(), 10);
}

// Many accounts: the rows are all there, but an account's calendars are made only once its row
// comes near the visible part of the page, and then show the store's ticks.
TEST_F(SettingsSheetOnBackend, TheCalendarsOfAnAccountFarBelowAreMadeWhenThePageScrollsToIt) {
    // Account 0 is ada, the login one; the others are team1 to team5. With 40 calendars each, the
    // last row lies far below the visible part.
    for (int i = 0; i < 6; ++i)
        calendar->addAccount(u"ada@example.com"_qs,
                             account(i == 0 ? u"ada"_qs : u"team%1"_qs.arg(i), 40,
                                     i == 0 ? u"login"_qs : u"dedicated"_qs));
    open();
    ASSERT_TRUE(waitForCard(u"connected"_qs));
    openPicker();
    // Boxes are made for a whole account at a time: ada's last one exists even if it is itself out
    // of sight.
    EXPECT_TRUE(item(u"calendar_ada-c39"_qs));
    ASSERT_TRUE(row(u"team5@example.com"_qs));
    EXPECT_FALSE(item(u"calendar_team5-c0"_qs)) << "not made while far below";
    // Changes the store while this account has no boxes yet, so the tick on c7 further down can
    // only come from the store when the box is made.
    model()->toggleCalendar(u"team5"_qs, u"team5-c7"_qs);

    // A Flickable puts its children into an inner content item, so the page's content is two steps
    // below the item that scrolls.
    QQuickItem* scroll = item(u"settingsPageContent"_qs)->parentItem()->parentItem();
    // The largest offset, with the end of the content at the lower edge of the view.
    scroll->setProperty("contentY",
                        scroll->property("contentHeight").toDouble() - scroll->height());
    ASSERT_TRUE(waitFor([&] { return item(u"calendar_team5-c0"_qs); }));
    spin(30);
    // Adding c7 has kept the default tick on the main calendar; with c8 clicked below, that makes
    // the 3 of 40.
    EXPECT_TRUE(checked(u"team5-c0"_qs));
    EXPECT_TRUE(checked(u"team5-c7"_qs));
    EXPECT_FALSE(checked(u"team5-c8"_qs));
    // A point inside the box near its left edge. The click below only means something if the box
    // is really in view, so that is checked first.
    const QPointF box = item(u"calendar_team5-c8"_qs)->mapToScene(QPointF(8, 11));
    EXPECT_GT(box.y(), 0);
    EXPECT_LT(box.y(), view->window().height()) << "the box lies in the visible part";
    screenshot(u"calendar-scrolled"_qs);
    view->click(item(u"calendar_team5-c8"_qs));
    EXPECT_TRUE(checked(u"team5-c8"_qs));
    EXPECT_EQ(
        inRow(u"team5@example.com"_qs, u"calendarAccountStatus"_qs)->property("text").toString(),
        u"3 of 40 calendars");

    // The pointer resting on a box shows the calendar's whole name.
    view->move(QmlView::centerOf(item(u"calendar_team5-c9"_qs)));
    // Searched among the sheet's objects rather than its items, like the popups in shown().
    QObject* tip = sheet()->findChild<QObject*>(u"calendarTip"_qs);
    ASSERT_TRUE(tip);
    // The tip appears some time after the pointer has come to rest.
    ASSERT_TRUE(waitFor([&] { return tip->property("visible").toBool(); }));
    EXPECT_EQ(tip->property("text").toString(), u"Calendar 9");
}

TEST_F(SettingsSheetOnBackend, DisconnectRemovesTheAccountAndItsRow) {
    calendar->addAccount(u"ada@example.com"_qs, account(u"ada"_qs, 1));
    calendar->addAccount(u"ada@example.com"_qs, account(u"team"_qs, 2, u"dedicated"_qs));
    open();
    ASSERT_TRUE(waitForCard(u"connected"_qs));
    openPicker();
    view->click(inRow(u"team@example.com"_qs, u"calendarDisconnect"_qs));
    // Three steps: the backend drops the account, then the store finishes its work, then the QML
    // removes the row.
    ASSERT_TRUE(waitFor([&] { return calendar->accounts(u"ada@example.com"_qs).size() == 1; }));
    awaitTask(calendars->whenIdle());
    spin(30);
    EXPECT_FALSE(row(u"team@example.com"_qs));
    EXPECT_TRUE(row(u"ada@example.com"_qs));
    EXPECT_EQ(eventCount(u"calendar_account_disconnected"_qs), 1u);
    // One of each, so both words are in the singular.
    EXPECT_EQ(text(u"calendarSubtitle"_qs), u"1 account \u00B7 1 calendar");
}

TEST_F(SettingsSheetOnBackend, AnAccountAddedThroughTheConsentPageComesBackThroughTheLink) {
    calendar->addAccount(u"ada@example.com"_qs, account(u"ada"_qs, 1));
    open();
    ASSERT_TRUE(waitForCard(u"connected"_qs));
    openPicker();
    view->click(item(u"calendarAddAccount"_qs));
    // The address to open is there only after the store's request has finished.
    awaitTask(calendars->whenIdle());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(eventCount(u"calendar_dedicated_connect_started"_qs), 1u);

    // The browser's part: the consent page sends it back with the application's link.
    QNetworkRequest request(opened.first());
    // The redirect leads to the application's own link, which is not a page to fetch. Left
    // unfollowed, it can be read from the Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(browser.get(request));
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }));
    const QUrl link = reply->header(QNetworkRequest::LocationHeader).toUrl();
    ASSERT_EQ(link.host(), u"calendar-connected");

    backend->addFault(
        {{}, kEventsPath, Fault::Kind::Respond, Response::json(200, QJsonArray()), 400});
    // True means the store took the link as its own. The new check it starts meets the fault's 400
    // ms, which leaves time to see the card checking.
    ASSERT_TRUE(calendars->handleLink(link));
    ASSERT_TRUE(waitFor([&] { return cardState() == u"checking"; }));
    spin(20);
    EXPECT_TRUE(shown(u"calendarChecking"_qs));
    EXPECT_FALSE(shown(u"calendarPicker"_qs)) << "the check hides an open picker";
    ASSERT_TRUE(waitForCard(u"connected"_qs));
    awaitTask(calendars->whenIdle());
    spin(30);
    // The picker was hidden, not closed: it is back without another click on the button.
    EXPECT_TRUE(shown(u"calendarPicker"_qs));
    EXPECT_TRUE(row(u"calendar@example.com"_qs)) << "a freshly loaded list";
    EXPECT_EQ(calendar->accounts(u"ada@example.com"_qs).size(), 2);
}

TEST_F(SettingsSheetOnBackend, OfOverlappingConnectionChecksTheNewestWins) {
    calendar->addAccount(u"ada@example.com"_qs, account(u"ada"_qs, 1));
    // The first check is slow and finds a connection; the newer one, quick, finds none.
    backend->addFault(
        {{}, kEventsPath, Fault::Kind::Respond, Response::json(200, QJsonArray()), 700});
    backend->addFault(
        {{},
         kEventsPath,
         Fault::Kind::Respond,
         Response::json(401, QJsonObject{{"error", "No Google Calendar connected"}})});
    open();
    // Gives the first check time to reach the backend and take the slow answer, so that the 401 is
    // left for the second.
    spin(100);
    // Heard on any page.
    view->click(item(u"settingsPage_mcp"_qs));
    NotificationHub::instance().post(Notifications::calendarConnectionChanged);
    ASSERT_TRUE(waitForCard(u"none"_qs));
    // Longer than the first answer's 700 ms, so the late "connected" has arrived and had its
    // chance to overwrite the newer result.
    spin(900);
    EXPECT_EQ(cardState(), u"none") << "the older check finished last";
    view->click(item(u"settingsPage_general"_qs));
    spin(30);
    EXPECT_TRUE(shown(u"calendarConnect"_qs));
}

// --- sign-out -------------------------------------------------------------------------------

TEST_F(SettingsSheetOnBackend, SignOutReportsResetsThenEndsTheSessionBeforeTheSheetCloses) {
    open();
    view->click(item(u"signOutButton"_qs));
    spin(60);
    screenshot(u"sign-out-confirmation"_qs);
    view->click(item(u"signOutCancel"_qs));
    EXPECT_TRUE(sheet()->property("visible").toBool());
    // Opening the confirmation and cancelling it must leave no trace: no event, no reset, and the
    // sheet still open.
    EXPECT_EQ(eventCount(u"signed_out"_qs), 0u);
    EXPECT_TRUE(analytics->delivered(RecordingAnalyticsClient::Kind::Reset).empty());

    backend->addFault({"POST", u"/auth/v1/logout"_qs, Fault::Kind::Respond,
                       Response::json(204, QJsonObject()), 400});
    // Marks the end of the calls made so far, so that only those caused by the sign-out are
    // compared below.
    const size_t before = analytics->calls().size();
    view->click(item(u"signOutButton"_qs));
    view->click(item(u"signOutConfirm"_qs));
    EXPECT_TRUE(sheet()->property("visible").toBool()) << "open while the call is in flight";
    // The user stays signed in until the logout call has been answered, here after 400 ms.
    EXPECT_TRUE(client->auth().currentUserId());
    ASSERT_TRUE(waitFor([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_FALSE(client->auth().currentUserId());
    EXPECT_TRUE(auth->errorMessage().isEmpty());

    const auto calls = analytics->calls();
    std::vector<std::pair<RecordingAnalyticsClient::Kind, QString>> after;
    for (size_t i = before; i < calls.size(); ++i)
        after.emplace_back(calls[i].kind, calls[i].name);
    // Only the first two calls and their order are fixed, the event and then the reset; more may
    // follow.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], std::make_pair(RecordingAnalyticsClient::Kind::Capture, u"signed_out"_qs));
    EXPECT_EQ(after[1].first, RecordingAnalyticsClient::Kind::Reset);
    EXPECT_EQ(eventCount(u"settings_closed"_qs), 0u) << "sign-out is not a close";
}

TEST_F(SettingsSheetOnBackend, AFailedSignOutClosesTheSheetAndSaysWhy) {
    open();
    QStringList failures;
    // Connected before the click, so that no signal is missed.
    QObject::connect(model(), &ProfileSettingsModel::signOutFailed,
                     [&](const QString& message) { failures.append(message); });
    backend->addFault({"POST", u"/auth/v1/logout"_qs, Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"error", "down"}}), 0, 2});
    view->click(item(u"signOutButton"_qs));
    view->click(item(u"signOutConfirm"_qs));
    ASSERT_TRUE(waitFor([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_TRUE(client->auth().currentUserId()) << "still signed in";
    ASSERT_FALSE(auth->errorMessage().isEmpty());
    // Compares the whole list: the signal came exactly once and carried the same text as the
    // store's error.
    EXPECT_EQ(failures, QStringList{auth->errorMessage()});
    // The event counts the attempt: it is sent once even though the session goes on.
    EXPECT_EQ(eventCount(u"signed_out"_qs), 1u);
}

}  // namespace
}  // namespace tessarine::testing
