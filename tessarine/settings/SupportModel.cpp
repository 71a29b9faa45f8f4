/*
 * Builds the diagnostics text and the update status of the support page, and passes the text on as
 * a mail or to the clipboard. When the page appears, two coroutines start: one gathers the report,
 * the other compares the feed's highest build with the running one. Each stores its result and
 * emits a signal once its wait is over, provided the model still exists. Mail and clipboard take
 * the report as stored at that moment, so it must have been gathered before either has anything to
 * carry.
 */
#include "settings/SupportModel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <sys/utsname.h>
#include <unistd.h>
#include <QCoroSignal>
#include <murmeltide/common/SystemInfo.hpp>

#include <memory>
#include <mutex>
#include <thread>

#include "backend/SupabaseConfig.h"
#include "foundation/NotificationHub.h"
#include "platform/Analytics.h"
#include "platform/AppLauncher.h"
#include "platform/PulseAudio.h"
#include "settings/UpdateFeed.h"

#ifndef TESSARINE_SUPPORT_EMAIL
// A build that defines the macro beforehand keeps its own value; the environment variable of the
// same name still overrides it at run time.
#define TESSARINE_SUPPORT_EMAIL ""
#endif

namespace tessarine {
namespace {

// Blank text counts as missing, but a usable value is returned untrimmed.
QString orUnknown(const std::optional<QString>& value) {
    return value && !value->trimmed().isEmpty() ? *value : QStringLiteral("Unknown");
}

// The server names its defaults by internal name, while the report shows descriptions, so each
// name is looked up again: the source directly, the sink by walking the list. A default that is
// not found leaves its half of the pair empty.
std::pair<std::optional<QString>, std::optional<QString>> defaultSoundDevices() {
    try {
        auto connection = pulse::Connection::open(QStringLiteral("Tessarine diagnostics"), 1.5);
        const pulse::ServerInfo server = connection->serverInfo();
        std::optional<QString> microphone, speaker;
        if (const auto source = connection->source(server.defaultSourceName))
            microphone = source->description;
        for (const pulse::SinkInfo& sink : connection->sinks())
            if (sink.name == server.defaultSinkName)
                speaker = sink.description;
        return {microphone, speaker};
    } catch (const std::exception&) {
        // This runs on gather's own thread, where an escaping exception would end the process; a
        // failed connection becomes two empty values instead.
        return {};
    }
}

// The handler of the link's scheme named in mimeapps.list, as freedesktop.org looks it up.
std::optional<QString> schemeHandler(const QString& scheme) {
    // The user's configuration file goes first, so a choice made there wins over the lists in the
    // applications folders.
    QStringList lists{QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
                      u"/mimeapps.list"_qs};
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        lists << dir + u"/mimeapps.list"_qs;
    const QString key = u"x-scheme-handler/"_qs + scheme;
    for (const QString& list : lists) {
        if (!QFile::exists(list))
            continue;
        QSettings settings(list, QSettings::IniFormat);
        settings.beginGroup(u"Default Applications"_qs);
        const QVariant value = settings.value(key);
        // QSettings returns a string list when the value holds unquoted commas, else one string.
        // Only the first entry counts: "a.desktop;b.desktop" gives "a.desktop". An empty entry
        // does not end the search; the next file is tried.
        const QString first = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList().value(0)
                                  : value.toString().section(u';', 0, 0);
        if (!first.isEmpty())
            return first.trimmed();
    }
    return std::nullopt;
}

}  // namespace

namespace SupportDiagnostics {

QString versionText() {
    return UpdateFeed::shortVersionText().value_or(u"?"_qs) + u" ("_qs +
           UpdateFeed::buildNumberText().value_or(u"?"_qs) + u")"_qs;
}

std::optional<QString> operatingSystem(const QString& osReleasePath) {
    std::optional<QString> pretty;
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            // 12 is the length of "PRETTY_NAME=". One matching pair of quotes is then removed, so
            // "Some Linux" in quotes loses them; the size check keeps a lone quote character from
            // counting as both ends. If the key occurs twice, the last value that is not empty
            // wins.
            QString value = QString::fromUtf8(line.mid(12)).trimmed();
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty())
                pretty = value;
        }
    }
    std::optional<QString> kernel;
    utsname names{};
    if (::uname(&names) == 0)
        kernel = QString::fromUtf8(names.sysname) + u' ' + QString::fromUtf8(names.release);
    if (pretty && kernel)
        return *pretty + u", "_qs + *kernel;
    // With only one half known that half stands alone, and with neither the result is empty. Both
    // together read like "Some Linux, Linux 6.1.0".
    return pretty ? pretty : kernel;
}

std::optional<QString> hardwareModel(const QString& dmiFolder) {
    QFile file(dmiFolder + u"/product_name"_qs);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 256 bytes of the first line; trimming drops the line end, and a blank name
    // counts as none.
    const QString name = QString::fromUtf8(file.readLine(256)).trimmed();
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// Calls the readers directly on the caller's thread; the sound names come in as arguments because
// gather has already waited for them. A reader left unset is not called, since calling an empty
// std::function throws. Its line then falls back to "Unknown", "Not signed in" or, for the
// version, the application's own version text.
QString report(const DiagnosticsReaders& r, const std::optional<QString>& microphone,
               const std::optional<QString>& speaker) {
    const auto control = [&](const char* name) {
        return r.hostControl ? r.hostControl(name) : std::nullopt;
    };
    const auto memory = r.memoryBytes ? r.memoryBytes() : std::nullopt;
    const QStringList lines{
        u"Tessarine Version: "_qs +
            (r.versionText ? r.versionText().value_or(u"? (?)"_qs) : versionText()),
        u"User ID: "_qs + (r.userId ? r.userId() : std::nullopt).value_or(u"Not signed in"_qs),
        u"OS: "_qs + orUnknown(r.operatingSystem ? r.operatingSystem() : std::nullopt),
        u"Hardware Model: "_qs + orUnknown(r.hardwareModel ? r.hardwareModel() : std::nullopt),
        u"Chip: "_qs + orUnknown(control("machdep.cpu.brand_string")),
        u"Memory: "_qs +
            (memory ? QString::fromStdString(murmeltide::SystemInfo::formatMemory(*memory))
                    : u"Unknown"_qs),
        u"Default Microphone: "_qs + orUnknown(microphone),
        u"Default Speaker: "_qs + orUnknown(speaker),
    };
    return lines.join(u'\n');
}

// Leaves versionText unset, which makes report use the application's own version. The sound reader
// is stored here but not run; gather decides on which thread that happens.
DiagnosticsReaders systemReaders() {
    DiagnosticsReaders r;
    r.userId = []() -> std::optional<QString> {
        const auto id = SupabaseConfig::client().auth().currentUserId();
        // QUuid writes its hex digits in lower case, so the upper-case form has to be made here.
        return id ? std::optional(id->toString(QUuid::WithoutBraces).toUpper()) : std::nullopt;
    };
    r.operatingSystem = [] { return operatingSystem(); };
    r.hardwareModel = [] { return hardwareModel(); };
    r.hostControl = [](const char* name) -> std::optional<QString> {
        const auto value = murmeltide::SystemInfo::readHostControl(name);
        // Going through c_str() ends the text at the first null byte, so padding after it does not
        // reach the report.
        return value ? std::optional(QString::fromUtf8(value->c_str())) : std::nullopt;
    };
    r.memoryBytes = []() -> std::optional<quint64> {
        // sysconf returns -1 when it cannot tell, which must not be multiplied into a huge
        // unsigned number. Both factors are widened to 64 bits first: 4194304 pages of 4096 bytes
        // make 17179869184.
        const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || size <= 0)
            return std::nullopt;
        return quint64(pages) * quint64(size);
    };
    r.soundDevices = defaultSoundDevices;
    return r;
}

QCoro::Task<QString> gather(DiagnosticsReaders readers, int deadlineMs) {
    // A sound server that hangs must not hold the page: the question runs on a thread of its
    // own, which may outlive the answer it no longer has anyone to give to.
    struct Box {
        std::mutex mutex;
        std::optional<std::pair<std::optional<QString>, std::optional<QString>>> devices;
    };
    // Owned jointly by the coroutine and the thread, so a late answer still has valid memory to
    // write to after the coroutine has ended.
    auto box = std::make_shared<Box>();
    if (readers.soundDevices) {
        // Fires at the deadline, or at once when the answer comes first.
        QTimer wake;
        wake.setSingleShot(true);
        QPointer<QTimer> alive(&wake);
        std::thread([box, ask = readers.soundDevices, alive] {
            auto devices = ask();
            {
                std::lock_guard lock(box->mutex);
                box->devices = std::move(devices);
            }
            // A QTimer may only be started from its own thread, so the wake-up is queued to the
            // application's. The pointer is tested there too, where the timer is also destroyed,
            // so it cannot vanish between test and use.
            QMetaObject::invokeMethod(
                qApp,
                [alive] {
                    if (alive)
                        alive->start(0);
                },
                Qt::QueuedConnection);
        }).detach();
        // The thread already runs, but its queued wake-up cannot be delivered before control
        // returns to the event loop, so start(0) comes after this start and replaces the deadline.
        // With 2000 ms, an answer after 300 ms resumes at about 300; one after 2500 ms comes too
        // late and the report says "Unknown".
        wake.start(deadlineMs);
        co_await qCoro(&wake, &QTimer::timeout);
    }
    std::optional<QString> microphone, speaker;
    {
        // At the deadline the thread may be storing its answer at this very moment, hence the lock
        // even for reading.
        std::lock_guard lock(box->mutex);
        if (box->devices)
            std::tie(microphone, speaker) = *box->devices;
    }
    co_return report(readers, microphone, speaker);
}

QUrl mailLink(const QString& address, const QString& subject, const QString& body) {
    const QString to = address.trimmed();
    const qsizetype at = to.indexOf(u'@');
    // Needs exactly one "@" with text on both sides: "user", "@host", "user@" and "a@b@c" are all
    // refused. A missing "@" gives -1, which the first test covers.
    if (at <= 0 || at == to.size() - 1 || to.count(u'@') != 1)
        return {};
    // These characters would end the address part of the link or break it up, for instance by
    // starting a query of their own.
    for (const QChar c : to)
        if (c.isSpace() || c == u'?' || c == u'&' || c == u'#' || c == u'/' || c.unicode() < 0x20)
            return {};
    QUrl url;
    url.setScheme(u"mailto"_qs);
    url.setPath(to);
    // Percent-encode every reserved character, so "&", "=", "+" and "#" stay the text's own.
    const auto encode = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    QUrlQuery query;
    // QUrlQuery expects its items already encoded: "Q&A" goes in as "Q%26A" and a line break as
    // "%0A".
    query.setQueryItems({{u"subject"_qs, encode(subject)}, {u"body"_qs, encode(body)}});
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// Tries the handler from mimeapps.list first; if any step on the way finds nothing or the program
// does not start, the link goes to Qt's own opener. True from the first path means only that the
// process was started, not that it accepted the link.
bool openLink(const QUrl& url) {
    if (const auto handler = schemeHandler(url.scheme())) {
        if (const auto path = DesktopEntryLauncher::entryPath(*handler)) {
            if (const auto exec = DesktopEntryLauncher::execOf(*path)) {
                if (auto args = DesktopEntryLauncher::execArguments(*exec);
                    args && !args->isEmpty()) {
                    const QString program = args->takeFirst();
                    // The link is one argument of its own: no shell ever sees it.
                    args->append(url.toString(QUrl::FullyEncoded));
                    if (QProcess::startDetached(program, *args))
                        return true;
                }
            }
        }
    }
    return QDesktopServices::openUrl(url);
}

}  // namespace SupportDiagnostics

SupportModel::SupportModel(QObject* parent) : QObject(parent) {}

QString SupportModel::message(VersionStatus status) {
    switch (status) {
        case VersionStatus::Checking:
            return QStringLiteral("Checking for updates…");
        case VersionStatus::UpToDate:
            return QStringLiteral("You're on the latest version.");
        case VersionStatus::UpdateAvailable:
            return QStringLiteral("A newer version is available. Use the button below to update.");
        case VersionStatus::Unavailable:
            return QStringLiteral(
                "Couldn't check automatically. Use the button below to check for updates.");
    }
    return {};
}

QString SupportModel::supportEmail() const {
    // A variable that is set wins even when it is empty; mailLink then refuses the address and no
    // mail opens.
    if (qEnvironmentVariableIsSet("TESSARINE_SUPPORT_EMAIL"))
        return qEnvironmentVariable("TESSARINE_SUPPORT_EMAIL");
    return QString::fromUtf8(TESSARINE_SUPPORT_EMAIL);
}

// Neither refresh is awaited: they run on after this returns and report through their signals. A
// feed address that is refused outright needs no wait, so its signal can come before the return.
void SupportModel::pageAppeared() {
    Analytics::screen(QStringLiteral("Help & Support"));
    refreshDiagnostics();
    refreshVersionStatus();
}

QCoro::Task<> SupportModel::refreshDiagnostics() {
    // The page may be closed during the wait. The options are read before it, and no member is
    // touched after it until this pointer has been checked.
    QPointer<SupportModel> self(this);
    const QString text = co_await SupportDiagnostics::gather(
        options_.readers ? *options_.readers : SupportDiagnostics::systemReaders());
    if (!self)
        co_return;
    diagnostics_ = text;
    emit diagnosticsChanged();
}

QCoro::Task<> SupportModel::refreshVersionStatus() {
    QPointer<SupportModel> self(this);
    const auto feedVersion = co_await UpdateFeed::fetchLatestFeedVersion(
        options_.feed.isEmpty() ? UpdateFeed::feedAddress() : options_.feed);
    if (!self)
        co_return;
    // The running build is only asked for once the feed has answered and the model is known to be
    // alive.
    const auto running =
        options_.runningBuild ? options_.runningBuild() : UpdateFeed::currentBuildNumber();
    switch (versionOutcome(feedVersion, running)) {
        case VersionOutcome::Unavailable:
            versionStatus_ = VersionStatus::Unavailable;
            break;
        case VersionOutcome::UpToDate:
            versionStatus_ = VersionStatus::UpToDate;
            break;
        case VersionOutcome::UpdateAvailable:
            versionStatus_ = VersionStatus::UpdateAvailable;
            break;
    }
    emit versionStatusChanged();
}

void SupportModel::openSupportEmail() {
    const QString subject = u"Tessarine Support \u2014 v"_qs + SupportDiagnostics::versionText();
    const QString body = u"\n\n---\nDiagnostics:\n"_qs + diagnostics_;
    const QUrl link = SupportDiagnostics::mailLink(supportEmail(), subject, body);
    // An unusable support address gives an empty link, and the press then does nothing.
    if (link.isEmpty())
        return;
    if (options_.openLink)
        options_.openLink(link);
    else
        SupportDiagnostics::openLink(link);
}

void SupportModel::copyDiagnostics() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(diagnostics_);
    didCopy_ = true;
    emit didCopyChanged();
    // Every press schedules its own reset; the earliest ends the confirmation.
    QTimer::singleShot(options_.copyResetMs, this, [this] {
        didCopy_ = false;
        emit didCopyChanged();
    });
}

void SupportModel::checkForUpdates() {
    // Only posts the request; the status shown here does not change.
    NotificationHub::instance().post(Notifications::checkForUpdatesRequested);
}

}  // namespace tessarine

#include "moc_SupportModel.cpp"
