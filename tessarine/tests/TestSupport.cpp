#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <execinfo.h>
#include <sys/mount.h>
#include <unistd.h>

#include "design/ControlsStyle.h"
#include "foundation/Paths.h"
#include "meetings/LocalMeetingRepository.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

namespace tessarine::testing {

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void checkModel(QAbstractItemModel* model) {
    // A child of the model, so it watches for exactly as long as the model lives.
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal,
                                 model);
}

double residentMegabytes(qint64 pid) {
    return statusMegabytes("VmRSS", pid);
}

double statusMegabytes(const QByteArray& field, qint64 pid) {
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = field + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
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

PrivateSessionBus::PrivateSessionBus() {
    QFile config(dir_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write("<busconfig><type>session</type><listen>unix:tmpdir=" + dir_.path().toUtf8() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                 "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>");
    config.close();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted())
        return;
    QElapsedTimer timer;
    timer.start();
    while (!daemon_.canReadLine() && timer.elapsed() < 10000)
        daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
}

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : std::as_const(connections_))
        QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished();
}

QDBusConnection PrivateSessionBus::connect(const QString& name) const {
    connections_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

namespace {

// The settings store is made once a process, in the configuration folder of the first data root
// a test made, and later tests' settings are written there again after that root is gone: the
// folders so made again (hundreds in the temporary folder) are removed as the process ends.
QStringList& rootsMade() {
    static QStringList roots;
    return roots;
}

void removeRootsMadeAgain() {
    for (const QString& root : std::as_const(rootsMade()))
        if (QFileInfo(root).isDir() && !QFileInfo(root).isSymLink())
            QDir(root).removeRecursively();
}

}  // namespace

TempDataRoot::TempDataRoot() {
    // The list first, so that it outlives the handler that reads it at the exit.
    static const bool removedAtExit = (rootsMade(), std::atexit(&removeRootsMadeAgain) == 0);
    (void)removedAtExit;
    rootsMade().append(dir_.path());
    Paths::setDataRootOverride(dir_.path() + QStringLiteral("/data"));
    Paths::setConfigDirOverride(dir_.path() + QStringLiteral("/config"));
    hadDataHome_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    dataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/xdg-data")));
}

TempDataRoot::~TempDataRoot() {
    if (hadDataHome_)
        qputenv("XDG_DATA_HOME", dataHome_);
    else
        qunsetenv("XDG_DATA_HOME");
    Paths::setDataRootOverride({});
    Paths::setConfigDirOverride({});
}

SmallDisk::SmallDisk(const QString& folder, const char* size) : folder_(folder) {
    QDir().mkpath(folder_);
    const QByteArray options = QByteArray("size=") + size;
    mounted_ =
        ::geteuid() == 0 && ::mount("tessarine-small", QFile::encodeName(folder_).constData(),
                                    "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

void SmallDisk::fill() {
    QFile filler(folder_ + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    // A page of a tmpfs is the smallest piece; what is left below it is taken byte by byte.
    while (filler.write("f", 1) == 1) {
    }
}

void SmallDisk::makeRoom() {
    QFile::remove(folder_ + QStringLiteral("/filler"));
}

std::vector<QJsonObject> crashReports() {
    std::vector<QJsonObject> reports;
    QFile file(CrashReporter::reportsFile());
    if (!file.open(QIODevice::ReadOnly))
        return reports;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            reports.push_back(doc.object());
    }
    return reports;
}

QStringList crashReportTexts() {
    QStringList texts;
    for (const QJsonObject& report : crashReports()) {
        const QString message = report.value(u"message").toObject().value(u"formatted").toString();
        texts.append(!message.isEmpty() ? message
                                        : report.value(u"exception")
                                              .toObject()
                                              .value(u"values")
                                              .toArray()
                                              .at(0)
                                              .toObject()
                                              .value(u"value")
                                              .toString());
    }
    return texts;
}

namespace {

bool looksLikeQmlFault(const QString& line) {
    static const QRegularExpression qmlLine(QStringLiteral(R"(\.qml:\d+)"));
    return line.contains(u"Unable to assign") || line.contains(u"TypeError") ||
           line.contains(u"ReferenceError") || line.contains(u"Binding loop") ||
           line.contains(qmlLine);
}

QtMessageHandler defaultMessageHandler = nullptr;

void failOnQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg)
        for (const QString& line : qmlWarningsIn(message))
            ADD_FAILURE() << "QML warning: " << line.toStdString();
    defaultMessageHandler(type, context, message);
}

}  // namespace

QStringList qmlWarningsIn(const QString& output) {
    QStringList found;
    for (const QString& line : output.split(u'\n'))
        if (looksLikeQmlFault(line))
            found.append(line.trimmed());
    return found;
}

QString outputDir(const QString& area) {
    QString root = qEnvironmentVariable("TESSARINE_TEST_OUTPUT");
    if (root.isEmpty())
        root = QDir::tempPath() + QStringLiteral("/tessarine-test-output");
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

void saveLocalMeetings(int count, const std::function<QDateTime(int)>& createdAt) {
    for (int i = 0; i < count; ++i) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.userId = LocalMeetingRepository::localUserID();
        m.source = LocalMeetingRepository::localSource.toString();
        m.title = QStringLiteral("Local %1").arg(i);
        m.createdAt = m.updatedAt = createdAt(i);
        LocalMeetingRepository::save(m);
    }
}

}  // namespace tessarine::testing

namespace {

// A crash that happens once in many runs on another machine leaves only its log: the test that was
// running and the stack it died on are written there before the signal takes its usual course.
char runningTest[512] = "(before the first test)";

class RunningTestName : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::snprintf(runningTest, sizeof runningTest, "%s.%s", info.test_suite_name(),
                      info.name());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::snprintf(runningTest, sizeof runningTest, "(after %s.%s)", info.test_suite_name(),
                      info.name());
    }
};

void writeText(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void reportFatalSignal(int signal) {
    writeText("\n*** ");
    writeText(sigabbrev_np(signal) ? sigabbrev_np(signal) : "signal");
    writeText(" in ");
    writeText(runningTest);
    writeText("\n");
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    // The handler was installed to run once: the signal raised again ends the program as it would
    // have ended, core dump and exit status alike.
    std::raise(signal);
}

void reportFatalSignals() {
    // Its own stack, so that a stack overflow is reported too.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    // The unwinder loads on its first use; loading it in a handler could deadlock in malloc.
    void* warm[1];
    backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = reportFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal, &action, nullptr);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTestName);
}

}  // namespace

int main(int argc, char** argv) {
    // Views render without a display or GPU.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // As in the application: the video player's web engine needs it before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    // The controls' style the application sets, so views look here as they do there.
    tessarine::design::useControlsStyle();
    ::testing::InitGoogleTest(&argc, argv);
    reportFatalSignals();
    tessarine::testing::defaultMessageHandler =
        qInstallMessageHandler(&tessarine::testing::failOnQmlWarning);
    const int result = RUN_ALL_TESTS();
    // What the application's teardown logs belongs to no test.
    qInstallMessageHandler(tessarine::testing::defaultMessageHandler);
    return result;
}
