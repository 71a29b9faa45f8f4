#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "CalendarFixture.h"
#include "calendar/CalendarSelectionStore.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "foundation/NotificationHub.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

const QString kConnectPath = QStringLiteral("/functions/v1/google-calendar-connect");

// The prompt in a window of its own, rendered by the software scene graph, over a real store.
class PromptView {
public:
    PromptView(CalendarSelectionStore* store, int style, const QString& source, QSize size) {
        static const bool fonts = [] {
            design::BrandFonts::registerFonts();
            design::Icons::registerFont();
            return true;
        }();
        (void)fonts;
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(
            &engine_, QUrl(QStringLiteral(
                          "qrc:/qt/qml/Tessarine/calendar/qml/CalendarConnectionCTAView.qml")));
        QObject* object = component.createWithInitialProperties(
            {{"calendarSelection", QVariant::fromValue(static_cast<QObject*>(store))},
             {"style", style},
             {"source", source}});
        if (!object) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root_ = qobject_cast<QQuickItem*>(object);
        window_.resize(size);
        window_.setColor(design::Palette::paperSunken());
        root_->setParentItem(window_.contentItem());
        root_->setSize(size);
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    ~PromptView() { delete root_; }

    QQuickItem* root() const { return root_; }
    QQuickItem* find(const QString& name) const {
        auto* item = root_ ? root_->findChild<QQuickItem*>(name) : nullptr;
        EXPECT_NE(item, nullptr) << name.toStdString();
        return item;
    }
    bool connecting() const { return root_->property("isConnecting").toBool(); }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const QPointF p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, p.toPoint());
        spin(20);
    }
    QImage screenshot(const QString& name) {
        spin(40);
        const QImage image = window_.grabWindow();
        image.save(outputDir(QStringLiteral("calendar")) + u'/' + name + QStringLiteral(".png"));
        return image;
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    QQuickItem* root_ = nullptr;
};

constexpr int kProminent = 0;
constexpr int kCompact = 1;

class PromptViewTest : public CalendarTest {
protected:
    void SetUp() override {
        CalendarTest::SetUp();
        CalendarSelectionStore::Options options;
        options.openBrowser = [this](const QUrl& url) { opened.append(url); };
        store = std::make_unique<CalendarSelectionStore>(*service, options);
        signInWithCalendar();
    }
    void TearDown() override {
        awaitTask(store->whenIdle());
        store.reset();
        CalendarTest::TearDown();
    }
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
        view.screenshot("CalendarConnectionCTAView-prominent");
    }
    {
        PromptView view(store.get(), kCompact, "meetings_list", QSize(640, 80));
        ASSERT_NE(view.root(), nullptr);
        auto* row = view.find("compactRow");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->property("radius").toInt(), 14);
        EXPECT_EQ(view.root()->findChild<QQuickItem*>("connectErrorText"), nullptr);
        view.screenshot("CalendarConnectionCTAView-compact");
        view.root()->setVisible(false);
        view.root()->setVisible(true);
    }
    ASSERT_EQ(eventCount("calendar_cta_shown"), 3u);
    EXPECT_EQ(sourceOf("calendar_cta_shown", 0), "meetings_empty");
    EXPECT_EQ(sourceOf("calendar_cta_shown", 2), "meetings_list");
}

TEST_F(PromptViewTest, ATapConnectsAndTheReturnCallsBack) {
    PromptView view(store.get(), kProminent, "meetings_empty", QSize(520, 300));
    ASSERT_NE(view.root(), nullptr);
    QSignalSpy connected(view.root(), SIGNAL(calendarConnected()));

    // A change elsewhere (the settings window) is not this prompt's connection.
    NotificationHub::instance().post(Notifications::calendarConnectionChanged);
    spin(20);
    EXPECT_EQ(connected.count(), 0);

    view.click(view.find("connectButton"));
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
    EXPECT_EQ(view.find("connectErrorText")->property("text").toString(),
              u"Edge Function returned a non-2xx status code: 500");
    view.screenshot("CalendarConnectionCTAView-error");

    // After the browser: the claim fails and the store posts the change all the same.
    view.click(view.find("connectButton"));
    awaitTask(store->whenIdle());
    EXPECT_TRUE(view.connecting());
    EXPECT_FALSE(view.find("connectErrorText")->isVisible());
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(400, QJsonObject{{"error", "Consent was denied"}})});
    awaitTask(store->completeDedicatedConnect(calendar->lastNonce()));
    spin(20);
    EXPECT_FALSE(view.connecting());
    EXPECT_EQ(view.find("connectErrorText")->property("text").toString(), u"Consent was denied");
    EXPECT_EQ(connected.count(), 0);
}

}  // namespace
}  // namespace tessarine::testing
