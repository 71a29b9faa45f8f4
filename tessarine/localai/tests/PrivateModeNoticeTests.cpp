/*
 * Mounts the private mode notice between two text lines of a QML column and checks that it shows,
 * takes height and goes away as the stored processing mode says. The mode is kept in the shared
 * user defaults, so the fixture removes its key around a test and the tests then write it, either
 * as raw text or through LocalAISettings.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"

namespace tessarine::testing {
namespace {

class PrivateModeNoticeTest : public ::testing::Test {
protected:
    // Removed before as well as after, since a mode left by an earlier test would decide what the
    // scene shows at first.
    void SetUp() override { UserDefaults::standard().remove(LocalAISettings::processingModeKey); }
    void TearDown() override {
        UserDefaults::standard().remove(LocalAISettings::processingModeKey);
    }

    // The notice between two lines, so the space it takes shows in the layout.
    static QmlView::Source scene(bool link) {
        // The column has no spacing and skips hidden items, so "below" starts exactly where
        // "above" ends when the notice takes no room.
        return {
            QUrl(QStringLiteral("qrc:/test/Notice.qml")),
            QByteArray("import QtQuick\nimport Tessarine\n"
                       "Column { padding: 20; spacing: 0\n"
                       "  Text { objectName: \"above\"; text: \"Above\" }\n"
                       "  PrivateModeNotice { objectName: \"notice\"; width: 460; showsMCPLink: ") +
                (link ? "true" : "false") +
                "\n    text: \"Private mode is on. This page shows cloud meetings only. Meetings"
                " stored on this computer are not included.\" }\n"
                "  Text { objectName: \"below\"; text: \"Below\" }\n}\n",
            {}};
    }
};

TEST_F(PrivateModeNoticeTest, TakesNoSpaceUnlessTheStoredModeIsExactlyPrivate) {
    // The empty entry writes nothing, so the first pass covers a missing key.
    for (const char* stored : {"", "cloud", "PrivateOffline", "privateoffline"}) {
        if (*stored)
            UserDefaults::standard().set(LocalAISettings::processingModeKey, QString(stored));
        QmlView view(scene(false), QSize(520, 160));
        ASSERT_NE(view.root(), nullptr);
        EXPECT_FALSE(view.find("notice")->isVisible()) << stored;
        EXPECT_EQ(view.find("below")->y(), view.find("above")->y() + view.find("above")->height())
            << stored;
    }
}

TEST_F(PrivateModeNoticeTest, ShowsAndHidesAsTheSettingChangesWhileOnScreen) {
    QmlView view(scene(false), QSize(520, 160), design::Palette::paperSunken());
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* notice = view.find("notice");
    ASSERT_FALSE(notice->isVisible());

    // Set after the view exists, so this tests the reaction to a change and not the first reading.
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    ASSERT_TRUE(waitFor([&] { return notice->isVisible(); }));
    // Lets the layout settle before heights are compared.
    spin(20);
    EXPECT_GT(notice->height(), 30);
    EXPECT_GE(view.find("below")->y(), notice->y() + notice->height());
    EXPECT_FALSE(view.find("privateModeNoticeLink")->isVisible());
    view.screenshot(QStringLiteral("localai"), QStringLiteral("PrivateModeNotice"));

    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    ASSERT_TRUE(waitFor([&] { return !notice->isVisible(); }));
    EXPECT_EQ(notice->height(), 0);
}

TEST_F(PrivateModeNoticeTest, TheLinkAsksThePageToOpenTheConnections) {
    // Set before the view is built, so the notice must be visible without waiting.
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    QmlView view(scene(true), QSize(520, 180), design::Palette::paperSunken());
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* notice = view.find("notice");
    ASSERT_TRUE(notice->isVisible());
    // The signal is looked up by name at run time, as QQuickItem has no such member. The spy must
    // exist before the click.
    QSignalSpy opened(notice, SIGNAL(openConnections()));
    QQuickItem* link = view.find("privateModeNoticeLink");
    ASSERT_TRUE(link->isVisible());
    view.screenshot(QStringLiteral("localai"), QStringLiteral("PrivateModeNotice-link"));
    view.click(link);
    EXPECT_EQ(opened.count(), 1);
}

}  // namespace
}  // namespace tessarine::testing
