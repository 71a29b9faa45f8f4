#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include "foundation/Paths.h"
#include "platform/Analytics.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

namespace tessarine::testing {

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            ADD_FAILURE() << "condition not reached in time";
            return false;
        }
        spin(10);
    }
    return true;
}

TempDataRoot::TempDataRoot() {
    Paths::setDataRootOverride(dir_.path() + QStringLiteral("/data"));
    Paths::setConfigDirOverride(dir_.path() + QStringLiteral("/config"));
}

TempDataRoot::~TempDataRoot() {
    Paths::setDataRootOverride({});
    Paths::setConfigDirOverride({});
}

QString outputDir(const QString& area) {
    QString root = qEnvironmentVariable("TESSARINE_TEST_OUTPUT");
    if (root.isEmpty()) root = QDir::tempPath() + QStringLiteral("/tessarine-test-output");
    const QString dir = root + u'/' + area;
    QDir().mkpath(dir);
    return dir;
}

void AnalyticsRecording::startRecordingAnalytics() {
    analytics = std::make_shared<RecordingAnalyticsClient>();
    Analytics::testing::resetConfigured();
    setSharedAnalyticsClient(analytics);
    Analytics::setup();
}

void AnalyticsRecording::stopRecordingAnalytics() {
    setSharedAnalyticsClient(nullptr);
    Analytics::testing::resetConfigured();
}

}  // namespace tessarine::testing

int main(int argc, char** argv) {
    // Views render without a display or GPU.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
