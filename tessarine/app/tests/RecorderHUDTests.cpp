/*
 * Checks the floating recorder panel at three levels: its position arithmetic as static calls on
 * bare rectangles, its gestures through a live controller and window, and its bars and clock as
 * QML views loaded on their own. The controller tests give the engine its import path before
 * building the controller, and call show() before they read a position or send a gesture. Levels
 * and start times reach the single views as initial properties, while the whole panel gets them
 * through AppState. The last test also saves a picture of each state, whose content no assertion
 * compares.
 */
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>

#include <tuple>

#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/RecorderHUDWindowController.h"
#include "design/Palette.h"

namespace tessarine::testing {
namespace {

using HUD = RecorderHUDWindowController;

TEST(RecorderHUD, SitsAtTheRightEdgeAndSlidesOnlyVertically) {
    // The frame's top is 25 rather than 0, so a result that forgot the offset would show. With the
    // 48 by 80 panel, x is 1440 - 48 - 10 = 1382 and y is 25 + (875 - 80) / 2 = 422.5.
    const QRectF frame(0, 25, 1440, 875);
    EXPECT_EQ(HUD::placement(frame), QPointF(1382, 422.5));
    EXPECT_DOUBLE_EQ(HUD::draggedTop(422.5, -1000, frame), 25) << "stops at the top";
    // The lower limit leaves room for the whole panel: 25 + 875 - 80 = 820.
    EXPECT_DOUBLE_EQ(HUD::draggedTop(422.5, 1000, frame), 820) << "stops at the bottom";
    EXPECT_DOUBLE_EQ(HUD::draggedTop(422.5, 10, frame), 432.5);
}

TEST(RecorderHUD, AClickOpensTheMainWindowAndADragDoesNot) {
    AppState state;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    int opened = 0;
    HUD hud(state, engine, [&] { ++opened; });
    ASSERT_NE(hud.window(), nullptr);
    hud.show();
    EXPECT_TRUE(hud.isVisible());
    const QPoint placed = hud.window()->position();

    hud.pressed({10, 10});
    hud.released();
    EXPECT_EQ(opened, 1);

    // A slow drag (2 points a step) moves it and is still a click.
    hud.pressed({10, 10});
    // Each position is absolute, not a step: the last y is 20, ten below the press, which gives
    // the offset of 10 expected next. Adding up the distances from the press would give 30.
    for (int i = 1; i <= 5; ++i)
        hud.moved({10.0 + 40 * i, 10.0 + 2 * i});
    EXPECT_EQ(hud.window()->position(), placed + QPoint(0, 10)) << "sideways movement is ignored";
    hud.released();
    EXPECT_EQ(opened, 2);

    // The same ten points as the slow drag, but in a single step, so the size of a step decides
    // between click and drag, not the total distance.
    hud.pressed({10, 10});
    hud.moved({10, 20});
    hud.released();
    EXPECT_EQ(opened, 2);

    // Shown again, it is placed afresh; hidden between recordings, its clocks stand still.
    const auto ticking = [&] {
        return hud.window()
            ->findChild<QObject*>(QStringLiteral("waveformTick"))
            ->property("running");
    };
    EXPECT_TRUE(ticking().toBool());
    hud.hide();
    EXPECT_FALSE(hud.isVisible());
    EXPECT_FALSE(ticking().toBool());
    hud.show();
    // The drags above had moved the window, so this holds only if show() computes the position
    // again.
    EXPECT_EQ(hud.window()->position(), placed);
    EXPECT_TRUE(ticking().toBool());
}

TEST(RecorderHUD, BarsFollowTheLevelAndWarnAfterAnHour) {
    const auto view = [](double level, QVariant start) {
        return std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/WaveformView.qml")),
                {},
                {{QStringLiteral("level"), level}, {QStringLiteral("recordingStartTime"), start}}},
            QSize(16, 20));
    };
    const auto height = [](QmlView& v, int bar) {
        return v.find(QStringLiteral("waveformBar") + QString::number(bar))->height();
    };
    // A level of 0.01 still counts as silence and gives the minimum height of 2; just above it the
    // curve takes over and the bar jumps to about 4.28.
    auto quiet = view(0.01, QVariant());
    EXPECT_DOUBLE_EQ(height(*quiet, 1), 2);
    auto soft = view(0.0101, QVariant());
    EXPECT_NEAR(height(*soft, 1), std::pow(0.0101, 0.45) * 18 + 2, 1e-6);
    auto full = view(1.0, QVariant());
    // At full level the curve gives 18, which the three bars scale by 0.6, 1 and 0.5 before the
    // minimum of 2 is added.
    EXPECT_DOUBLE_EQ(height(*full, 0), 12.8);
    EXPECT_DOUBLE_EQ(height(*full, 1), 20);
    EXPECT_DOUBLE_EQ(height(*full, 2), 11);

    const QDateTime now = QDateTime::currentDateTime();
    // The limits lie at 3600 and 5400 seconds. The view is given no current time, so the ten
    // seconds on either side absorb the time a slow machine takes to load it.
    const std::vector<std::pair<int, QColor>> colours{{3590, design::Palette::forest()},
                                                      {3610, design::Palette::warning()},
                                                      {5390, design::Palette::warning()},
                                                      {5410, design::Palette::critical()}};
    for (const auto& [elapsed, colour] : colours) {
        auto v = view(0.5, now.addSecs(-elapsed));
        EXPECT_EQ(v->root()->property("barColor").value<QColor>(), colour) << elapsed;
    }
    EXPECT_EQ(view(0.5, QVariant())->root()->property("barColor").value<QColor>(),
              design::Palette::forest());
}

TEST(RecorderHUD, ElapsedTimeShowsMinutesAndSeconds) {
    const QDateTime now = QDateTime::currentDateTime();
    // A start in the future shows zero, part seconds are cut off rather than rounded, and minutes
    // run on past 59 with no hours field: 3725 s is 62 * 60 + 5.
    const std::vector<std::pair<qint64, const char*>> cases{
        {-5000, "0:00"}, {59900, "0:59"}, {3600 * 1000, "60:00"}, {3725 * 1000, "62:05"}};
    for (const auto& [ms, text] : cases) {
        QmlView v({QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/ElapsedTimeLabel.qml")),
                   {},
                   {{QStringLiteral("since"), now.addMSecs(-ms)}, {QStringLiteral("now"), now}}},
                  QSize(60, 20));
        EXPECT_EQ(v.root()->property("text").toString(), QString::fromUtf8(text)) << ms;
    }
}

TEST(RecorderHUD, DrawsThePillInEachState) {
    AppState state;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    HUD hud(state, engine, [] {});
    ASSERT_NE(hud.window(), nullptr);
    hud.show();
    EXPECT_TRUE(hud.window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(hud.window()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(hud.window()->size(), QSize(48, 80));
    // Silent, speaking in the first hour, past an hour (warning) and past ninety minutes.
    const std::vector<std::tuple<const char*, float, int>> states{
        {"Silent", 0.0f, 60},
        {"FirstHour", 0.6f, 600},
        {"PastAnHour", 0.6f, 4000},
        {"PastNinetyMinutes", 0.9f, 5500}};
    for (const auto& [name, level, elapsed] : states) {
        state.setMicLevel(level);
        state.setRecordingStartTime(QDateTime::currentDateTime().addSecs(-elapsed));
        // Lets the event loop run so that the new level and start time reach the scene before it
        // is grabbed.
        spin(50);
        EXPECT_TRUE(hud.window()->grabWindow().save(outputDir(QStringLiteral("app")) +
                                                    QStringLiteral("/RecorderHUD-") +
                                                    QLatin1String(name) + QStringLiteral(".png")));
    }
    // The shadow is blurred, and drawn over the whole panel so the blur is not cut at the pill.
    auto* shadow = hud.window()->findChild<QQuickItem*>(QStringLiteral("hudShadow"));
    ASSERT_NE(shadow, nullptr);
    EXPECT_DOUBLE_EQ(shadow->property("blur").toDouble(), 8);
    EXPECT_EQ(shadow->size(), QSizeF(48, 80));
}

}  // namespace
}  // namespace tessarine::testing
