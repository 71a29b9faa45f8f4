/*
 * Drives the calendar connection prompt, a QML view, over a real CalendarSelectionStore and the
 * fixture's local backend. A click on the button makes the store ask for the consent page and pass
 * its address to openBrowser, which here only adds it to a list. The return from the browser is
 * played by calling completeDedicatedConnect or handleLink on the store. Tests wait for whenIdle
 * before they look at what the store did, and then spin the event loop briefly so that the view
 * can follow.
 */
#include <QQuickItem>
#include <QSignalSpy>

#include "CalendarFixture.h"
#include "QmlView.h"
#include "calendar/CalendarSelectionStore.h"
#include "design/Palette.h"
#include "foundation/NotificationHub.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// The prompt over a real store.
class PromptView : public QmlView {
public:
    // The store goes in as a plain QObject pointer, the form in which QML can use it. The view
    // does not own it, so the store must outlive the view; the tests keep views as locals and the
    // fixture drops the store in TearDown.
    PromptView(CalendarSelectionStore* store, int style, const QString& source, QSize size)
        : QmlView({QUrl(QStringLiteral(
                       "qrc:/qt/qml/Tessarine/calendar/qml/CalendarConnectionCTAView.qml")),
                   {},
                   {{"calendarSelection", QVariant::fromValue(static_cast<QObject*>(store))},
                    {"style", style},
                    {"source", source}}},
                  size, design::Palette::paperSunken()) {}
    // A missing property would also read as false here, so the checks that expect true are what
    // prove the name still matches the QML.
    bool connecting() const { return root()->property("isConnecting").toBool(); }
    void click(QQuickItem* item) { QmlView::click(item, 20); }
    QImage screenshot(const QString& name) {
        return QmlView::screenshot(QStringLiteral("calendar"), name);
    }
};

// The button's "link" symbol: 12 semibold, a point under the 13-point label.
void expectLinkSymbol(PromptView& view) {
    auto* symbol = view.find("connectButton")->findChild<QQuickItem*>("pillSymbol");
    // A fatal failure leaves only this helper; the calling test goes on.
    ASSERT_NE(symbol, nullptr);
    EXPECT_TRUE(symbol->isVisible());
    const QFont font = symbol->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
}

// These two numbers are handed to the view's "style" property as they are, so they must agree with
// the values the QML compares against.
constexpr int kProminent = 0;
constexpr int kCompact = 1;

// Adds to the calendar fixture a store whose browser is a list: the number of opened addresses
// tells how many connections got as far as the consent page.
class PromptViewTest : public CalendarTest {
protected:
    void SetUp() override {
        CalendarTest::SetUp();
        CalendarSelectionStore::Options options;
        // The callback captures the fixture, which is sound because TearDown destroys the store
        // while the fixture still exists.
        options.openBrowser = [this](const QUrl& url) { opened.append(url); };
        store = std::make_unique<CalendarSelectionStore>(*service, options);
        signInWithCalendar();
    }
    void TearDown() override {
        // The order matters: work still running in the store uses the service, so it must finish
        // first, and the store must be gone before the base class takes its own parts down.
        awaitTask(store->whenIdle());
        store.reset();
        CalendarTest::TearDown();
    }
    // The index counts only events of the given name, in the order they were recorded.
    QVariant sourceOf(const char* event, size_t index = 0) const {
        return analytics->events(event).at(index).properties->value("source");
    }

    std::unique_ptr<CalendarSelectionStore> store;
    QList<QUrl> opened;
};

TEST_F(PromptViewTest, BothStylesRenderAndRecordEachAppearance) {
    {
        PromptView view(store.get(), kProminent, "meetings_empty", QSize(520, 300));
        ASSERT_NE(view.root(), nullptr);
        EXPECT_NE(view.find("prominentCard"), nullptr);
        EXPECT_FALSE(view.find("connectErrorText")->isVisible());
        EXPECT_FALSE(view.find("connectProgress")->isVisible());
        expectLinkSymbol(view);
        view.screenshot("CalendarConnectionCTAView-prominent");
    }
    {
        PromptView view(store.get(), kCompact, "meetings_list", QSize(640, 80));
        ASSERT_NE(view.root(), nullptr);
        auto* row = view.find("compactRow");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->property("radius").toInt(), 14);
        // The compact look has no error text at all, while the prominent one has it hidden.
        EXPECT_EQ(view.root()->findChild<QQuickItem*>("connectErrorText"), nullptr);
        expectLinkSymbol(view);
        view.screenshot("CalendarConnectionCTAView-compact");
        // Showing the view again after hiding it counts as a new appearance, which adds one to the
        // total checked at the end.
        view.root()->setVisible(false);
        view.root()->setVisible(true);
    }
    // The meetings list of a 716-pixel window is 391 wide: both looks keep their texts inside.
    for (const int style : {kProminent, kCompact}) {
        PromptView view(store.get(), style, "meetings_list",
                        QSize(391, style == kCompact ? 80 : 320));
        ASSERT_NE(view.root(), nullptr);
        const QStringList cut = QmlView::cutOffTexts(view.root());
        EXPECT_TRUE(cut.isEmpty()) << style << ": " << cut.join(u'\n').toStdString();
        expectLinkSymbol(view);
        if (style == kProminent)
            EXPECT_LE(view.find("prominentCard")->width(), 391);
        view.screenshot(style == kCompact ? "CalendarConnectionCTAView-compact-716"
                                          : "CalendarConnectionCTAView-prominent-716");
    }
    // The first prompt gives one event, the compact one two because it is shown again, and the
    // narrow pair one each: 1 + 2 + 2 = 5. Index 2 is the second showing of the compact prompt.
    ASSERT_EQ(eventCount("calendar_cta_shown"), 5u);
    EXPECT_EQ(sourceOf("calendar_cta_shown", 0), "meetings_empty");
    EXPECT_EQ(sourceOf("calendar_cta_shown", 2), "meetings_list");
}

TEST_F(PromptViewTest, ATapConnectsAndTheReturnCallsBack) {
    PromptView view(store.get(), kProminent, "meetings_empty", QSize(520, 300));
    ASSERT_NE(view.root(), nullptr);
    // The signal is declared in QML, so there is no C++ member to point to and the spy has to find
    // it by its text signature.
    QSignalSpy connected(view.root(), SIGNAL(calendarConnected()));

    // A change elsewhere (the settings window) is not this prompt's connection.
    NotificationHub::instance().post(Notifications::calendarConnectionChanged);
    spin(20);
    EXPECT_EQ(connected.count(), 0);

    view.click(view.find("connectButton"));
    // Read before waiting for the store: the spinner starts with the tap, not with the server's
    // answer.
    EXPECT_TRUE(view.connecting());
    EXPECT_TRUE(view.find("connectProgress")->isVisible());
    EXPECT_EQ(sourceOf("calendar_cta_tapped"), "meetings_empty");
    awaitTask(store->whenIdle());
    ASSERT_EQ(opened.size(), 1);
    view.screenshot("CalendarConnectionCTAView-connecting");
    view.click(view.find("connectButton"));  // tapping again starts another connection
    awaitTask(store->whenIdle());
    EXPECT_EQ(eventCount("calendar_cta_tapped"), 2u);
    EXPECT_EQ(opened.size(), 2);

    // The latest nonce belongs to the second connection. Two were started, but one return ends the
    // waiting and calls back once.
    awaitTask(store->completeDedicatedConnect(calendar->lastNonce()));
    spin(20);
    EXPECT_FALSE(view.connecting());
    EXPECT_EQ(connected.count(), 1);

    // A return without a nonce is not claimed, but a prompt that waits calls back as well.
    view.click(view.find("connectButton"));
    awaitTask(store->whenIdle());
    EXPECT_TRUE(store->handleLink(QUrl("tessarine://calendar-connected")));
    awaitTask(store->whenIdle());
    spin(20);
    EXPECT_FALSE(view.connecting());
    EXPECT_EQ(connected.count(), 2);
}

TEST_F(PromptViewTest, AFailureStopsTheSpinnerWithoutCallingBack) {
    PromptView view(store.get(), kProminent, "meetings_empty", QSize(520, 320));
    ASSERT_NE(view.root(), nullptr);
    QSignalSpy connected(view.root(), SIGNAL(calendarConnected()));

    // Before the browser: the consent page cannot be had.
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"error", "Google is unavailable"}})});
    view.click(view.find("connectButton"));
    awaitTask(store->whenIdle());
    spin(20);
    EXPECT_FALSE(view.connecting());
    EXPECT_TRUE(view.find("connectErrorText")->isVisible());
    // A failed start shows the client's general message with the status, not the "error" text of
    // the reply. A failed claim, further down, does show the server's text.
    EXPECT_EQ(view.find("connectErrorText")->property("text").toString(),
              u"Edge Function returned a non-2xx status code: 500");
    view.screenshot("CalendarConnectionCTAView-error");

    // After the browser: the claim fails and the store posts the change all the same.
    view.click(view.find("connectButton"));
    awaitTask(store->whenIdle());
    EXPECT_TRUE(view.connecting());
    // The new tap has cleared the message of the failed attempt.
    EXPECT_FALSE(view.find("connectErrorText")->isVisible());
    // Added only now, because starting and claiming share one path: placed before the click, the
    // fault would have hit the start request.
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(400, QJsonObject{{"error", "Consent was denied"}})});
    awaitTask(store->completeDedicatedConnect(calendar->lastNonce()));
    spin(20);
    EXPECT_FALSE(view.connecting());
    EXPECT_EQ(view.find("connectErrorText")->property("text").toString(), u"Consent was denied");
    // Neither failure called back, although the second one came with a change notification.
    EXPECT_EQ(connected.count(), 0);
}

}  // namespace
}  // namespace tessarine::testing
