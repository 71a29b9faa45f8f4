/*
 * Runs the application as a child process on a virtual X display and drives it from outside:
 * through its tray menu on the session bus, process signals, and sound played into named audio
 * sinks. The fixture signs in and writes the profile and defaults before a launch, and the child's
 * environment then points it at the same folders and test backend. Longer waits spin this
 * process's event loop, because the backend serves the application from here; the tray calls block
 * instead, with a time limit.
 */
#include "DesktopSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "AnalysisFunctions.h"
#include "AudioFixtures.h"
#include "CalendarFunctions.h"
#include "LiveFunctions.h"
#include "RecordingFunctions.h"
#include "RestStore.h"
#include "ShellFixture.h"
#include "TestSupport.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

namespace tessarine::testing {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
constexpr int kCallTimeoutMs = 5000;

// Spins until `done` holds or `timeoutMs` passed, without failing the test.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    // The condition is tested before the clock, so one that already holds returns true without
    // spinning, even with a limit of 0. A slow condition can overrun the limit, since time is
    // looked at only between calls.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        spin(20);
    }
    return true;
}

// One (ia{sv}av) node of a dbusmenu layout and its children, depth first.
void readLayout(const QDBusArgument& node, QList<TrayMenuLine>& lines) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    // The argument is read like a cursor, so the child array is emptied and closed before any
    // child is visited. Each child arrives wrapped in a variant that holds its own structure.
    node.beginArray();
    QList<QDBusArgument> children;
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        children.append(qvariant_cast<QDBusArgument>(child.variant()));
    }
    node.endArray();
    node.endStructure();
    // Id 0 is the root, which is no line of its own. An absent "visible" or "enabled" counts as
    // true, as the menu protocol lets a sender leave out properties at their default. Children are
    // read even when their parent is skipped here.
    if (id != 0 && properties.value(QStringLiteral("type")).toString() != u"separator" &&
        properties.value(QStringLiteral("visible"), true).toBool())
        lines.append({id, properties.value(QStringLiteral("label")).toString(),
                      properties.value(QStringLiteral("enabled"), true).toBool()});
    for (const QDBusArgument& child : children)
        readLayout(child, lines);
}

}  // namespace

// --- the menu -----------------------------------------------------------------------------------

QString TrayMenu::menuPath() const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service_, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // The reply to a property Get is a variant around the value, hence the two casts below: first
    // to the variant, then to the object path inside it.
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusObjectPath>(
               qvariant_cast<QDBusVariant>(reply.arguments().first()).variant())
        .path();
}

QList<TrayMenuLine> TrayMenu::lines() const {
    const QString path = menuPath();
    // A bare "/" is taken as an item without a menu, the same as a failed lookup.
    if (path.isEmpty() || path == u"/")
        return {};
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_, path, kMenuInterface, QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
    // properties. The answer carries a revision number first and the layout second, so two
    // arguments are needed below.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    QList<TrayMenuLine> lines;
    readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), lines);
    return lines;
}

QStringList TrayMenu::labels() const {
    QStringList labels;
    for (const TrayMenuLine& line : lines())
        labels.append(line.label);
    return labels;
}

std::optional<int> TrayMenu::idOf(const QString& label) const {
    // The layout is fetched anew on each call, so the id belongs to the menu as it stands now. A
    // disabled line is passed over, and of several enabled lines with the same label the first one
    // wins.
    for (const TrayMenuLine& line : lines())
        if (line.label == label && line.enabled)
            return line.id;
    return std::nullopt;
}

bool TrayMenu::clickId(int id) const {
    QDBusMessage event = QDBusMessage::createMethodCall(service_, menuPath(), kMenuInterface,
                                                        QStringLiteral("Event"));
    // The event takes the id, its type, a data variant (an empty string here) and a timestamp of
    // 0. A true result means that the application answered the call, not that the chosen action
    // has finished.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
    return QDBusConnection::sessionBus().call(event, QDBus::Block, kCallTimeoutMs).type() ==
           QDBusMessage::ReplyMessage;
}

bool TrayMenu::click(const QString& label) const {
    // A label that is absent or disabled gives false, and no event is sent.
    const std::optional<int> id = idOf(label);
    return id && clickId(*id);
}

// --- the application ----------------------------------------------------------------------------

AppProcess::AppProcess(QProcessEnvironment environment) {
    process_.setProcessEnvironment(std::move(environment));
    // Standard error is merged in so that messages logged there reach the text that the destructor
    // searches for QML warnings.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += process_.readAll(); });
}

AppProcess::~AppProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Read once more after the process has ended, or the last lines could be left out of the
    // warning check. The check adds a failure to the running test, so the object has to be
    // destroyed before that test ends.
    output_ += process_.readAll();
    for (const QString& line : qmlWarningsIn(output()))
        ADD_FAILURE() << "the application logged a QML warning: " << line.toStdString();
}

// Takes effect at the next start, which puts the leading arguments before its own: a wrapper
// program can thus be given the real command in front of the arguments of each launch.
void AppProcess::setCommand(QString program, QStringList leading) {
    program_ = std::move(program);
    leading_ = std::move(leading);
}

void AppProcess::start(const QStringList& arguments) {
    process_.start(program_, leading_ + arguments);
    process_.waitForStarted(10000);
}

void AppProcess::signal(int number) {
    // An ended QProcess reports process id 0, and kill with 0 would signal the test's own process
    // group.
    if (isRunning())
        ::kill(pid_t(process_.processId()), number);
}

bool AppProcess::waitForExit(int timeoutMs) {
    // Spins rather than blocking in waitForFinished, so that requests the application makes while
    // closing are still answered.
    return spinUntil([this] { return !isRunning(); }, timeoutMs);
}

// --- the fixture --------------------------------------------------------------------------------

struct DesktopSessionTest::Functions {
    explicit Functions(localbackend::LocalBackend& backend)
        : recording(backend), analysis(backend), calendar(backend), live(backend) {
        analysis.finishAtOnce = true;
    }
    localbackend::RecordingFunctions recording;
    localbackend::AnalysisFunctions analysis;
    localbackend::CalendarFunctions calendar;
    localbackend::LiveFunctions live;
};

QList<QJsonObject> DesktopSessionTest::liveBriefRequests() const {
    return functions->live.briefRequests;
}
QList<QJsonObject> DesktopSessionTest::liveAskRequests() const {
    return functions->live.askRequests;
}
localbackend::CalendarFunctions& DesktopSessionTest::calendar() const {
    return functions->calendar;
}

// Defaulted here and not in the header, because destroying the owned Functions needs its full
// definition above.
DesktopSessionTest::DesktopSessionTest() = default;
DesktopSessionTest::~DesktopSessionTest() = default;

void DesktopSessionTest::SetUp() {
    AccountTest::SetUp();
    display = std::make_unique<VirtualDisplay>();
    ASSERT_TRUE(display->isRunning()) << "Xvfb did not start";
    host = std::make_unique<FakeTrayHost>();
    ASSERT_TRUE(host->isPublished()) << "the test bus has another tray host";
    functions = std::make_unique<Functions>(*backend);

    // The application keeps its session under its own keychain name; sign in there.
    keychainService = QStringLiteral("Tessarine.Backend");
    // The client is built again after the name change, so that the session from this sign-in is
    // stored where the launched application looks for it.
    client = makeClient();
    session = signIn(*client);
    backend->tables().insertRow(QStringLiteral("profiles"),
                                {{"id", session.user.id.toString(QUuid::WithoutBraces)},
                                 {"email", "ada@example.com"},
                                 {"onboarding_answers", "Coach me on clarity."},
                                 {"onboarded", true}});
    // This is the file in the folder that appEnvironment passes on, so the values have to be set
    // before launch for the application to start with them.
    UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
    defaults.set(QStringLiteral("permissionsOnboardingComplete"), true);
    defaults.set(QStringLiteral("hasCompletedDemoOnboarding"), true);
    // The plain meeting page: insights start right after the summary.
    defaults.set(QStringLiteral("chapteredMeetingPage"), false);
}

void DesktopSessionTest::TearDown() {
    // Torn down in the reverse order of SetUp: the functions were built on the backend, so they go
    // before the base fixture's own teardown.
    functions.reset();
    host.reset();
    display.reset();
    AccountTest::TearDown();
}

QProcessEnvironment DesktopSessionTest::appEnvironment() const {
    // Starting from the test's own environment hands down its session bus, where the tray host is
    // published. The display settings are then replaced, so that the window opens on the virtual
    // display and not on the desktop running the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display->display());
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.insert(QStringLiteral("TESSARINE_DATA_ROOT"), Paths::dataRoot());
    env.insert(QStringLiteral("TESSARINE_CONFIG_DIR"), Paths::configDir());
    env.insert(QStringLiteral("TESSARINE_BACKEND_URL"), backend->url().toString());
    env.insert(QStringLiteral("TESSARINE_BACKEND_ANON_KEY"), backend->anonKey());
    return env;
}

std::unique_ptr<AppProcess> DesktopSessionTest::launch() {
    auto app = std::make_unique<AppProcess>(appEnvironment());
    app->start();
    return app;
}

std::optional<TrayMenu> DesktopSessionTest::trayOf(const AppProcess& app, int timeoutMs) {
    std::optional<QString> item;
    // The assignment inside the condition keeps the item that was found. An application that exits
    // early ends the wait at once with no item. The menu wait below gets the full limit again, so
    // the whole call can take about twice timeoutMs.
    spinUntil([&] { return bool(item = host->itemOf(app.pid())) || !app.isRunning(); }, timeoutMs);
    if (!item)
        return std::nullopt;
    TrayMenu menu(*item);
    // The menu is attached once the item is up; its first layout may take a moment.
    if (!spinUntil([&] { return !menu.lines().isEmpty(); }, timeoutMs))
        return std::nullopt;
    return menu;
}

bool DesktopSessionTest::waitForLine(const TrayMenu& menu, const QString& label, int timeoutMs) {
    return spinUntil([&] { return menu.labels().contains(label); }, timeoutMs);
}

void playConversation(double seconds) {
    // The two sides speak one after the other, at different pitches: sound that reaches the
    // microphone while the output plays counts as the output's echo, and two players started
    // together under load start at moments that can differ by more than a turn.
    QTemporaryDir dir;
    const AudioFormat format{48000, 2, SampleType::Float32, true};
    const auto turns = [&](const QString& name, double hz) {
        // Each turn is 0.4 s of tone followed by 1 s of silence: at t = 1.5 the remainder is 0.1
        // and the tone sounds, at t = 1.0 it is silent.
        return writeWav(dir.filePath(name), format, seconds, [hz](std::uint32_t, double t) {
            return std::fmod(t, 1.4) < 0.4 ? 0.4f * float(std::sin(2 * M_PI * hz * t)) : 0.0f;
        });
    };
    const QList<QPair<QString, QString>> sides{
        {QStringLiteral("tessarine_mic_sink"), turns(QStringLiteral("me.wav"), 440)},
        {QStringLiteral("tessarine_null"), turns(QStringLiteral("them.wav"), 660)}};
    // One player ends before the next starts, so the whole takes about twice `seconds`. The files
    // live in the temporary directory, which has to outlast both players.
    for (const auto& [sink, path] : sides) {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
        player.waitForStarted(5000);
        // The stand-in keeps serving the application while the sound plays.
        spinUntil([&] { return player.state() == QProcess::NotRunning; },
                  int(seconds * 1000) + 15000);
    }
}

void playHelloWorldOnMicrophone(double seconds) {
    QTemporaryDir dir;
    const QString path = writeWav(dir.filePath(QStringLiteral("signal.wav")),
                                  AudioFormat{48000, 1, SampleType::Float32, true}, seconds,
                                  [](std::uint32_t, double t) { return helloWorldLevel(t); });
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=tessarine_mic_sink"), path});
    player.waitForStarted(5000);
    // The limit is the length of the sound plus 15 s, for example 21000 ms for 6 s. A player still
    // running then is killed as its QProcess is destroyed.
    spinUntil([&] { return player.state() == QProcess::NotRunning; }, int(seconds * 1000) + 15000);
}

QJsonArray DesktopSessionTest::meetingRows() const {
    return backend->tables().rows(QStringLiteral("meetings"));
}

QStringList DesktopSessionTest::markers() const {
    // The pattern has to match from the first character, so a temporary named
    // ".in-progress-….json.writing-…" is not counted as a marker.
    return QDir(Paths::recordings()).entryList({QStringLiteral("in-progress-*.json")}, QDir::Files);
}

// --- processes ----------------------------------------------------------------------------------

std::optional<ProcessStat> processStat(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    // The command's name, in parentheses, may hold spaces: the fields follow the last one, from
    // the state (the third field) on; the user and system times are the 14th and 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Index 0 is the third field, so index n is field n + 3: 11 and 12 are the 14th and 15th, and
    // 13 entries are the least that will do. For "42 (my app) S 1 …" entry 0 is "S" and entry 1 is
    // the parent's id, 1. The summed times are in clock ticks.
    if (fields.size() < 13 || fields[0].isEmpty())
        return std::nullopt;
    return ProcessStat{fields[0].at(0), fields[1].toLongLong(),
                       fields[11].toLongLong() + fields[12].toLongLong()};
}

// A process matches when its command line contains all the needles, in any order; an empty list
// matches every readable one. Arguments are separated by NUL bytes there, so a needle with a space
// does not reach across two arguments.
QList<qint64> processesWith(const QList<QByteArray>& needles) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process can end between the listing and this open, which is no error here.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray command = file.readAll();
        if (!std::all_of(needles.begin(), needles.end(),
                         [&](const QByteArray& needle) { return command.contains(needle); }))
            continue;
        // The state is read last, to drop a process that has ended since, or one that is a zombie
        // ('Z') and only waits for its parent to collect it.
        if (const auto stat = processStat(pid); stat && stat->state != 'Z')
            found.append(pid);
    }
    return found;
}

}  // namespace tessarine::testing
