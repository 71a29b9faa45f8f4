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

#include <QImage>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstdlib>
#include <csignal>

#include "AnalysisFunctions.h"
#include "AudioFixtures.h"
#include "CalendarFunctions.h"
#include "LiveFunctions.h"
#include "RecordingFunctions.h"
#include "RestStore.h"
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
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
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
    node.beginArray();
    QList<QDBusArgument> children;
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        children.append(qvariant_cast<QDBusArgument>(child.variant()));
    }
    node.endArray();
    node.endStructure();
    if (id != 0 && properties.value(QStringLiteral("type")).toString() != u"separator" &&
        properties.value(QStringLiteral("visible"), true).toBool())
        lines.append({id, properties.value(QStringLiteral("label")).toString(),
                      properties.value(QStringLiteral("enabled"), true).toBool()});
    for (const QDBusArgument& child : children) readLayout(child, lines);
}

}  // namespace

// --- the display --------------------------------------------------------------------------------

VirtualDisplay::VirtualDisplay() {
    // Xvfb picks the first free display and writes its number to the descriptor named.
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server_.waitForStarted(10000)) return;
    QByteArray number;
    while (!number.contains('\n') && server_.waitForReadyRead(15000)) number += server_.readAllStandardOutput();
    if (number.trimmed().isEmpty()) return;
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

VirtualDisplay::~VirtualDisplay() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(2000);
}

namespace {

// One short connection to the display per question: the tests ask rarely.
struct DisplayConnection {
    explicit DisplayConnection(const QString& display) {
        connection = xcb_connect(display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(connection)) return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~DisplayConnection() { xcb_disconnect(connection); }
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

}  // namespace

QSize VirtualDisplay::size() const {
    DisplayConnection x(display_);
    return x.screen ? QSize(x.screen->width_in_pixels, x.screen->height_in_pixels) : QSize();
}

namespace {

// The mapped children of the root window: without a window manager, the top-level windows.
QList<std::pair<xcb_window_t, QRect>> mappedTopLevels(const DisplayConnection& x) {
    QList<std::pair<xcb_window_t, QRect>> shown;
    if (!x.screen) return shown;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, x.screen->root), nullptr);
    if (!tree) return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            x.connection, xcb_get_window_attributes(x.connection, children[i]), nullptr);
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(x.connection, xcb_get_geometry(x.connection, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            shown.append({children[i], QRect(geometry->x, geometry->y, geometry->width, geometry->height)});
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    return shown;
}

}  // namespace

QList<QRect> VirtualDisplay::shownWindows() const {
    QList<QRect> shown;
    for (const auto& window : mappedTopLevels(DisplayConnection(display_))) shown.append(window.second);
    return shown;
}

bool VirtualDisplay::pressKeys(const QList<quint32>& keysyms) const {
    DisplayConnection x(display_);
    if (!x.screen) return false;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x.connection, &xcb_test_id);
    if (!xtest || !xtest->present) return false;
    std::optional<std::pair<xcb_window_t, QRect>> target;
    for (const auto& window : mappedTopLevels(x)) {
        const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
        if (!target || area(window.second) > area(target->second)) target = window;
    }
    if (!target) return false;

    const xcb_setup_t* setup = xcb_get_setup(x.connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        x.connection, xcb_get_keyboard_mapping(x.connection, setup->min_keycode, count), nullptr);
    if (!mapping) return false;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    QList<xcb_keycode_t> codes;
    for (quint32 keysym : keysyms) {
        xcb_keycode_t code = 0;
        for (int i = 0; i < count * perCode && !code; ++i)
            if (symbols[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / perCode);
        if (code) codes.append(code);
    }
    std::free(mapping);
    if (codes.size() != keysyms.size()) return false;

    xcb_set_input_focus(x.connection, XCB_INPUT_FOCUS_POINTER_ROOT, target->first, XCB_CURRENT_TIME);
    for (xcb_keycode_t code : codes)
        xcb_test_fake_input(x.connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto code = codes.crbegin(); code != codes.crend(); ++code)
        xcb_test_fake_input(x.connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken every request before the connection closes.
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

bool VirtualDisplay::resizeLargestWindow(QSize size) const {
    DisplayConnection x(display_);
    std::optional<std::pair<xcb_window_t, QRect>> target;
    for (const auto& window : mappedTopLevels(x)) {
        const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
        if (!target || area(window.second) > area(target->second)) target = window;
    }
    if (!target) return false;
    // No window manager redirects it: the server applies it, and the application is told.
    const uint32_t values[] = {0, 0, uint32_t(size.width()), uint32_t(size.height())};
    xcb_configure_window(x.connection, target->first,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

QImage VirtualDisplay::grab() const {
    DisplayConnection x(display_);
    if (!x.screen || x.screen->root_depth != 24) return {};
    const int width = x.screen->width_in_pixels;
    const int height = x.screen->height_in_pixels;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        x.connection,
        xcb_get_image(x.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen->root, 0, 0, width, height, ~0u), nullptr);
    if (!image) return {};
    // Depth 24 comes as 32 bits a pixel, blue first: Qt's RGB32 on this byte order.
    QImage shown;
    if (xcb_get_image_data_length(image) >= width * height * 4)
        shown = QImage(xcb_get_image_data(image), width, height, QImage::Format_RGB32).copy();
    std::free(image);
    return shown;
}

bool VirtualDisplay::screenshot(const QString& path) const {
    const QImage shown = grab();
    return !shown.isNull() && shown.save(path);
}

bool VirtualDisplay::click(QPoint point) const {
    DisplayConnection x(display_);
    if (!x.screen) return false;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x.connection, &xcb_test_id);
    if (!xtest || !xtest->present) return false;
    xcb_test_fake_input(x.connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.screen->root, qint16(point.x()),
                        qint16(point.y()), 0);
    xcb_test_fake_input(x.connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x.connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken every request before the connection closes.
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

// --- the tray host ------------------------------------------------------------------------------

FakeTrayHost::FakeTrayHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    if (!bus.registerObject(kWatcherPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                QDBusConnection::ExportAllSignals))
        return;
    published_ = bus.registerService(kWatcherService);
}

FakeTrayHost::~FakeTrayHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
}

void FakeTrayHost::RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
    // Some items pass their object path and mean the sender's own name.
    const QString service = serviceOrPath.startsWith(u'/') ? message.service() : serviceOrPath;
    if (!items_.contains(service)) items_.append(service);
    emit StatusNotifierItemRegistered(service);
}

std::optional<QString> FakeTrayHost::itemOf(qint64 pid) const {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (const QString& item : items_) {
        const QDBusReply<uint> owner = bus->servicePid(item);
        if (owner.isValid() && qint64(owner.value()) == pid) return item;
    }
    return std::nullopt;
}

// --- the menu -----------------------------------------------------------------------------------

QString TrayMenu::menuPath() const {
    QDBusMessage get = QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant()).path();
}

QList<TrayMenuLine> TrayMenu::lines() const {
    const QString path = menuPath();
    if (path.isEmpty() || path == u"/") return {};
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path, kMenuInterface, QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
    QList<TrayMenuLine> lines;
    readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), lines);
    return lines;
}

QStringList TrayMenu::labels() const {
    QStringList labels;
    for (const TrayMenuLine& line : lines()) labels.append(line.label);
    return labels;
}

bool TrayMenu::click(const QString& label) const {
    for (const TrayMenuLine& line : lines()) {
        if (line.label != label || !line.enabled) continue;
        QDBusMessage event =
            QDBusMessage::createMethodCall(service_, menuPath(), kMenuInterface, QStringLiteral("Event"));
        event << line.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        return QDBusConnection::sessionBus().call(event, QDBus::Block, kCallTimeoutMs).type() ==
               QDBusMessage::ReplyMessage;
    }
    return false;
}

// --- the application ----------------------------------------------------------------------------

AppProcess::AppProcess(QProcessEnvironment environment) {
    process_.setProcessEnvironment(std::move(environment));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += process_.readAll(); });
}

AppProcess::~AppProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

void AppProcess::start(const QStringList& arguments) {
    process_.start(QStringLiteral(TESSARINE_EXECUTABLE), arguments);
    process_.waitForStarted(10000);
}

void AppProcess::signal(int number) {
    if (isRunning()) ::kill(pid_t(process_.processId()), number);
}

bool AppProcess::waitForExit(int timeoutMs) {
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

QList<QJsonObject> DesktopSessionTest::liveBriefRequests() const { return functions->live.briefRequests; }
QList<QJsonObject> DesktopSessionTest::liveAskRequests() const { return functions->live.askRequests; }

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
    client = makeClient();
    session = signIn(*client);
    backend->tables().insertRow(QStringLiteral("profiles"),
                                {{"id", session.user.id.toString(QUuid::WithoutBraces)},
                                 {"email", "ada@example.com"},
                                 {"onboarding_answers", "Coach me on clarity."},
                                 {"onboarded", true}});
    UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
    defaults.set(QStringLiteral("permissionsOnboardingComplete"), true);
    defaults.set(QStringLiteral("hasCompletedDemoOnboarding"), true);
    // The plain meeting page: insights start right after the summary.
    defaults.set(QStringLiteral("chapteredMeetingPage"), false);
}

void DesktopSessionTest::TearDown() {
    functions.reset();
    host.reset();
    display.reset();
    AccountTest::TearDown();
}

QProcessEnvironment DesktopSessionTest::appEnvironment() const {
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
    spinUntil([&] { return bool(item = host->itemOf(app.pid())) || !app.isRunning(); }, timeoutMs);
    if (!item) return std::nullopt;
    TrayMenu menu(*item);
    // The menu is attached once the item is up; its first layout may take a moment.
    if (!spinUntil([&] { return !menu.lines().isEmpty(); }, timeoutMs)) return std::nullopt;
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
        return writeWav(dir.filePath(name), format, seconds, [hz](std::uint32_t, double t) {
            return std::fmod(t, 1.4) < 0.4 ? 0.4f * float(std::sin(2 * M_PI * hz * t)) : 0.0f;
        });
    };
    const QList<QPair<QString, QString>> sides{
        {QStringLiteral("tessarine_mic_sink"), turns(QStringLiteral("me.wav"), 440)},
        {QStringLiteral("tessarine_null"), turns(QStringLiteral("them.wav"), 660)}};
    for (const auto& [sink, path] : sides) {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
        player.waitForStarted(5000);
        // The stand-in keeps serving the application while the sound plays.
        spinUntil([&] { return player.state() == QProcess::NotRunning; }, int(seconds * 1000) + 15000);
    }
}

QJsonArray DesktopSessionTest::meetingRows() const { return backend->tables().rows(QStringLiteral("meetings")); }

QStringList DesktopSessionTest::markers() const {
    return QDir(Paths::recordings()).entryList({QStringLiteral("in-progress-*.json")}, QDir::Files);
}

}  // namespace tessarine::testing
