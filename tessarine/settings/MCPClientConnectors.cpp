/*
 * Connects the archive server to AI clients by three routes: Claude Code through its own
 * command-line tool, Codex through a TOML file, and the other four through JSON files. The JSON
 * and TOML routes run on the thread pool as read, check, edit and atomic write, and anything
 * unexpected in a file stops the work before the write. The tool route runs a child process from a
 * coroutine and judges it by its exit status. Failures inside connect and disconnect travel as
 * MCPConnectorError, while connectionState turns them into Disconnected. The shared state is
 * small: the time limits, the executable override and the installed instance.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

#include "archiveserver/MCPServer.h"
#include "foundation/StateFile.h"
#include "localai/ChatGPTPlanEngine.h"
#include "platform/AppLauncher.h"
#include "settings/CodexConfig.h"
#include "settings/ConfigJson.h"
#include "settings/MCPClient.h"

namespace tessarine {

MCPConnectorError MCPConnectorError::clientMissing() {
    return {MCPConnectorErrorKind::ClientMissing,
            QStringLiteral("Claude Code's `claude` command was not found.")};
}

MCPConnectorError MCPConnectorError::commandFailed(const QString& output) {
    // Counts UTF-16 units, not characters: if unit 300 is the first half of a surrogate pair, it
    // is dropped below and 299 units remain.
    QString shown = output.left(300);
    // Never cut a character in two.
    if (!shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    return {MCPConnectorErrorKind::CommandFailed, shown};
}

MCPConnectorError MCPConnectorError::file(const QString& path, const QString& problem) {
    return {MCPConnectorErrorKind::FileFailed, path + QStringLiteral(": ") + problem};
}

namespace {

const QString mcpServersKey = QStringLiteral("mcpServers");
const QString serveArgument = QStringLiteral("--mcp-serve");

QString home() {
    return QDir::homePath();
}

QString configHome() {
    // As the XDG base directories have it: a relative value is invalid and ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable reads as an empty string, which is not absolute either, so it takes the
    // same fallback.
    return QDir::isAbsolutePath(xdg) ? xdg : home() + QStringLiteral("/.config");
}

bool exists(const QString& path) {
    QFileInfo info(path);
    // QFileInfo::exists follows links and reports a dangling one as absent. The second test still
    // counts it, so a ~/.cursor link whose target is currently gone keeps Cursor listed as
    // installed.
    return info.exists() || info.isSymLink();
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Holds the replacement for the executable path; empty means that none is set and executablePath
// looks the real one up.
QString& executableOverride() {
    static QString path;
    return path;
}

// ---- files

struct FileText {
    // Kept apart from empty bytes: readJsonConfig takes a missing file as an empty configuration,
    // while a file that exists with no content still goes through the parser.
    bool missing = false;
    QByteArray bytes;
};

// Where a path leads once its links are followed, the last one dangling or not; the path
// itself when it is no link. A loop of links ends in an error naming the path.
QString linkTarget(const QString& path) {
    QString at = path;
    // The fortieth check is the last, so a chain of up to 39 links reaches its target. A longer
    // chain ends in the same error as a true loop.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            return at;
        // Qt gives the target as an absolute path, so a relative link is resolved against its own
        // folder and not the working directory.
        at = info.symLinkTarget();
    }
    throw MCPConnectorError::file(path, QStringLiteral("its links lead round in a loop."));
}

// A missing file, or a link to one, reads as missing; every other failure (a folder in its
// place, no permission) throws, naming the file.
FileText readFile(const QString& path) {
    // The checks and the read use the resolved target, but errors name the path the caller asked
    // for, which is the one the user knows.
    const QString target = linkTarget(path);
    const QFileInfo info(target);
    if (!info.exists())
        return {true, {}};
    if (info.isDir())
        throw MCPConnectorError::file(path, QStringLiteral("a folder is in the file's place."));
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly))
        throw MCPConnectorError::file(path, file.errorString());
    FileText text;
    text.bytes = file.readAll();
    // readAll returns whatever it got before a failure. Without this check a partial read could
    // pass as the whole configuration and later be written back over the full file.
    if (file.error() != QFileDevice::NoError)
        throw MCPConnectorError::file(path, file.errorString());
    return text;
}

void makeFolder(const QString& folder) {
    // mkpath also succeeds when the folder is already there, so callers need no check of their
    // own.
    if (!QDir().mkpath(folder))
        throw MCPConnectorError::file(folder, QStringLiteral("the folder could not be created."));
}

// Replaces the file in one step. A link is followed, so the user's link stays a link to the
// rewritten file; an existing file keeps its mode and, where the system lets us, its owner. A new
// file is private to the user, since client configurations carry keys in their environments.
void writeAtomically(const QString& path, const QByteArray& bytes) {
    // A dangling link is written through: the file it names is made.
    const QString target = linkTarget(path);
    // The callers create the folder of the path itself, never that of a link's target. A link into
    // a folder that does not exist is therefore reported rather than having a folder tree made for
    // it elsewhere.
    if (target != path && !QFileInfo(QFileInfo(target).absolutePath()).isDir())
        throw MCPConnectorError::file(
            path, QStringLiteral("it links to %1, whose folder does not exist.").arg(target));
    if (const auto failed =
            StateFile::write(target, bytes, {.mode = 0600, .keepExistingMode = true}))
        throw MCPConnectorError::file(path, target == path
                                                ? failed->message
                                                : target + QStringLiteral(": ") + failed->message);
}

// ---- JSON clients

struct JsonConfig {
    bool missing = false;
    // Starts as an empty object so that a missing file can be edited in the same way as an
    // existing one.
    ConfigJson::Node root = ConfigJson::Node::object();
};

// Throws unless the file is missing or holds a JSON object whose "mcpServers" (when present) is
// an object too: whatever else is there is the user's, and is never replaced by our guess.
JsonConfig readJsonConfig(const QString& path) {
    const FileText file = readFile(path);
    if (file.missing)
        return {true, ConfigJson::Node::object()};
    QString why;
    std::optional<ConfigJson::Node> root = ConfigJson::parse(file.bytes, &why);
    if (!root)
        throw MCPConnectorError::file(
            path,
            QStringLiteral("the file is not valid JSON (%1), so it was left unchanged.").arg(why));
    if (!root->isObject())
        throw MCPConnectorError::file(
            path,
            QStringLiteral("the file does not hold a JSON object, so it was left unchanged."));
    // A file without the member passes: the pointer is null and writeJSONEntry starts a new
    // object. A value such as a list or null is refused, since the entry could not be added
    // without discarding it.
    if (ConfigJson::Node* servers = root->member(mcpServersKey); servers && !servers->isObject())
        throw MCPConnectorError::file(
            path,
            QStringLiteral("its \"mcpServers\" is not an object, so the file was left unchanged."));
    return {false, std::move(*root)};
}

// Looks only for the server's name, not at the command stored under it, so an entry that starts
// another executable also reads as connected. A file that connect would refuse with a reason reads
// here as plain Disconnected.
MCPConnectionState jsonState(const QString& path) {
    try {
        JsonConfig config = readJsonConfig(path);
        const ConfigJson::Node* servers = config.root.member(mcpServersKey);
        return servers && servers->member(MCPClientConnectors::serverName())
                   ? MCPConnectionState::Connected
                   : MCPConnectionState::Disconnected;
    } catch (const MCPConnectorError&) {
        return MCPConnectionState::Disconnected;
    }
}

void writeJSONEntry(const QString& path) {
    JsonConfig config = readJsonConfig(path);
    ConfigJson::Node servers = ConfigJson::Node::object();
    // Takes the user's existing servers out whole, so they are carried along when the object is
    // put back under the same key below. Until then the root is incomplete and must not be
    // written.
    if (ConfigJson::Node* existing = config.root.member(mcpServersKey))
        servers = std::move(*existing);
    ConfigJson::Node entry = ConfigJson::Node::object();
    // The finished entry looks like {"command": "/usr/bin/tessarine", "args": ["--mcp-serve"]}.
    // The argument is a list element of its own, so spaces in the path need no quoting.
    entry.setMember(QStringLiteral("command"),
                    ConfigJson::Node::string(MCPClientConnectors::executablePath()));
    ConfigJson::Node args = ConfigJson::Node::array();
    args.elements.push_back(ConfigJson::Node::string(serveArgument));
    entry.setMember(QStringLiteral("args"), std::move(args));
    servers.setMember(MCPClientConnectors::serverName(), std::move(entry));
    config.root.setMember(mcpServersKey, std::move(servers));
    // Comes after the read and its checks, so a refused configuration leaves no new folder behind.
    makeFolder(QFileInfo(path).absolutePath());
    writeAtomically(path, ConfigJson::writePretty(config.root));
}

void removeJSONEntry(const QString& path) {
    JsonConfig config = readJsonConfig(path);
    // Disconnecting must not create a configuration file that was not there before.
    if (config.missing)
        return;
    ConfigJson::Node* servers = config.root.member(mcpServersKey);
    // With nothing to remove the file is not rewritten, so its layout stays as the user left it.
    // After a removal the "mcpServers" object itself stays, even if it is now empty.
    if (!servers || !servers->removeMember(MCPClientConnectors::serverName()))
        return;
    writeAtomically(path, ConfigJson::writePretty(config.root));
}

// ---- Codex

QString codexText(const QString& path) {
    const FileText file = readFile(path);
    if (file.missing)
        return {};
    // A byte-order mark stays in the text, so a rewrite gives it back.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder does its work while this string is being built, so hasError has an answer only
    // after this line. Being stateless, it also counts a character cut off at the end of the file
    // as an error.
    QString text = utf8.decode(file.bytes);
    if (utf8.hasError())
        throw MCPConnectorError::file(
            path, QStringLiteral("the file is not UTF-8 text, so it was left unchanged."));
    return text;
}

// Whether the server is defined in any TOML form; a file that is not TOML reads as not.
bool codexConnected(const QString& path) {
    // codexText throws for a file that cannot be read or is not UTF-8, so callers must catch; only
    // the failure to parse TOML becomes false here.
    return CodexConfig::definesServer(codexText(path), MCPClientConnectors::serverName())
        .value_or(false);
}

// A missing file gives empty text, so a first connection and an edit of an existing file take the
// same path.
void writeCodexTable() {
    const QString path = MCPClientConnectors::codexConfigPath();
    const QString text = codexText(path);
    QString why;
    const std::optional<QString> edited =
        CodexConfig::withServer(text, MCPClientConnectors::serverName(),
                                MCPClientConnectors::executablePath(), serveArgument, &why);
    if (!edited)
        throw MCPConnectorError::file(
            path, QStringLiteral("%1, so the file was left unchanged.").arg(why));
    // Equal text means there is nothing to do, and returning here avoids both the new folder and a
    // needless rewrite.
    if (*edited == text)
        return;  // already there, in whatever form
    makeFolder(QFileInfo(path).absolutePath());
    writeAtomically(path, edited->toUtf8());
}

void removeCodexTable() {
    const QString path = MCPClientConnectors::codexConfigPath();
    const QString text = codexText(path);
    // A file that is not TOML holds no server to remove: connect refuses it, so it reads as
    // disconnected and is left alone.
    if (!CodexConfig::definesServer(text, MCPClientConnectors::serverName()).value_or(false))
        return;
    QString why;
    // Even when the server is defined, the edit may be refused. The reason then reaches the user
    // and the file keeps its content.
    const std::optional<QString> edited =
        CodexConfig::withoutServer(text, MCPClientConnectors::serverName(), &why);
    if (!edited)
        throw MCPConnectorError::file(
            path, QStringLiteral("%1, so the file was left unchanged.").arg(why));
    writeAtomically(path, edited->toUtf8());
}

// ---- off the GUI thread

// QtConcurrent carries only QException across threads, so a failure travels as a value.
template <typename Work>
QCoro::Task<> onPool(Work work) {
    // The work is copied into the pool's task and called through a const copy, so it must carry
    // its own data and have a const call operator.
    const std::optional<MCPConnectorError> failure =
        co_await QtConcurrent::run([work]() -> std::optional<MCPConnectorError> {
            try {
                work();
                return std::nullopt;
            } catch (const MCPConnectorError& error) {
                return error;
            }
        });
    // Thrown again after the await, so whoever awaits connect or disconnect sees an ordinary
    // exception.
    if (failure)
        throw *failure;
}

QStringList claudeArguments(std::initializer_list<QString> arguments) {
    return QStringList(arguments);
}

// The parameters are taken by value because the coroutine outlives the call expression that
// started it; references to the caller's temporaries could dangle once it suspends.
QCoro::Task<> runClaude(QString claude, QStringList arguments) {
    const ProcessResult result = co_await MCPClientConnectors::runProcess(
        claude, arguments, MCPClientConnectors::limits().actionSeconds,
        MCPClientConnectors::limits().killGraceSeconds);
    if (result.exitCode == 0)
        co_return;
    // Standard output is used only when the error stream is empty, since tools usually explain a
    // failure on the latter.
    const QString output = result.stderrText.isEmpty() ? result.stdoutText : result.stderrText;
    // A tool that failed without a word (or was stopped at its limit) still gets a note to show.
    if (output.trimmed().isEmpty())
        throw MCPConnectorError::commandFailed(
            QStringLiteral("Claude Code's `claude` command failed with exit status %1.")
                .arg(result.exitCode));
    throw MCPConnectorError::commandFailed(output);
}

}  // namespace

// Returns a reference that can be written to. The values are read when a tool is started, so a
// change applies to the next run and not to one already going.
MCPClientConnectors::Limits& MCPClientConnectors::limits() {
    static Limits shared;
    return shared;
}

bool MCPClientConnectors::isInstalled(MCPClient client) {
    // A desktop application counts as installed when its desktop entry is, or when its
    // configuration folder is left from an earlier install.
    auto hasEntry = [client] {
        // Gives no entry for the command-line clients, which is why their cases below test for a
        // command or a folder instead.
        const auto entry = MCPClients::appDesktopEntry(client);
        return entry && DesktopEntryLauncher::entryPath(*entry).has_value();
    };
    switch (client) {
        case MCPClient::ClaudeDesktop:
            return hasEntry() || exists(configHome() + QStringLiteral("/Claude"));
        case MCPClient::ClaudeCode:
            return claudeExecutablePath().has_value();
        case MCPClient::Cursor:
            return hasEntry() || exists(home() + QStringLiteral("/.cursor"));
        case MCPClient::Codex:
            // Either sign is enough: the command can be found, or its configuration folder exists.
            return locateCodex().has_value() || exists(home() + QStringLiteral("/.codex"));
        case MCPClient::Windsurf:
            return hasEntry() || exists(home() + QStringLiteral("/.codeium/windsurf"));
        case MCPClient::GeminiCLI:
            return exists(home() + QStringLiteral("/.gemini")) ||
                   isExecutableFile(QStringLiteral("/opt/homebrew/bin/gemini")) ||
                   isExecutableFile(QStringLiteral("/usr/local/bin/gemini"));
    }
    return false;
}

// The order decides when several copies exist: the first executable file wins. A plain file
// without execute permission is passed over.
std::optional<QString> MCPClientConnectors::claudeExecutablePath() {
    for (const QString& place :
         {QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude"),
          home() + QStringLiteral("/.local/bin/claude"),
          home() + QStringLiteral("/.claude/local/claude")})
        if (isExecutableFile(place))
            return place;
    return std::nullopt;
}

QString MCPClientConnectors::serverName() {
    static const QString name = MCPServer::serverName.toString();
    return name;
}

// Clients store this path and start it from their own working directory, so the candidates are
// turned into absolute paths. An override is returned exactly as it was set.
QString MCPClientConnectors::executablePath() {
    if (!executableOverride().isEmpty())
        return executableOverride();
    for (const QString& candidate :
         {QCoreApplication::applicationFilePath(), QStringLiteral("/proc/self/exe")}) {
        if (candidate.isEmpty())
            continue;
        // Gives an empty string when the file does not exist, in which case the loop tries the
        // next candidate and at last the fixed install path is used.
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (!real.isEmpty())
            return real;
    }
    return QStringLiteral("/usr/bin/tessarine");
}

// The quotes keep a path with spaces in one piece, as in "/opt/My Apps/tessarine" --mcp-serve.
QString MCPClientConnectors::commandLine() {
    return u'"' + executablePath() + QStringLiteral("\" ") + serveArgument;
}

std::optional<QString> MCPClientConnectors::configURL(MCPClient client) {
    switch (client) {
        case MCPClient::ClaudeDesktop:
            return configHome() + QStringLiteral("/Claude/claude_desktop_config.json");
        case MCPClient::Cursor:
            return home() + QStringLiteral("/.cursor/mcp.json");
        case MCPClient::Windsurf:
            return home() + QStringLiteral("/.codeium/windsurf/mcp_config.json");
        case MCPClient::GeminiCLI:
            return home() + QStringLiteral("/.gemini/settings.json");
        case MCPClient::ClaudeCode:
        case MCPClient::Codex:
            break;
    }
    // Callers deal with Claude Code first and then read none as Codex. A new client without a path
    // here would end up in the Codex branch.
    return std::nullopt;
}

QString MCPClientConnectors::codexConfigPath() {
    return home() + QStringLiteral("/.codex/config.toml");
}

QCoro::Task<MCPConnectionState> MCPClientConnectors::connectionState(MCPClient client) {
    if (client == MCPClient::ClaudeCode) {
        const std::optional<QString> claude = claudeExecutablePath();
        if (!claude)
            co_return MCPConnectionState::NotInstalled;
        try {
            // The tool's exit status is the whole answer: 0 means that it knows the server, while
            // any other status, including that of a run stopped at the limit, reads as
            // disconnected.
            const ProcessResult result =
                co_await runProcess(*claude, claudeArguments({u"mcp"_qs, u"get"_qs, serverName()}),
                                    limits().stateSeconds, limits().killGraceSeconds);
            co_return result.exitCode == 0 ? MCPConnectionState::Connected
                                           : MCPConnectionState::Disconnected;
        } catch (const MCPConnectorError&) {
            co_return MCPConnectionState::Disconnected;
        }
    }
    // The installation check and the file reads touch the disk, so they run on the pool. Connector
    // errors are caught inside the task, by jsonState or by the handler below, so none has to
    // cross threads.
    const MCPConnectionState state = co_await QtConcurrent::run([client] {
        if (!isInstalled(client))
            return MCPConnectionState::NotInstalled;
        if (const auto path = configURL(client))
            return jsonState(*path);
        try {
            return codexConnected(codexConfigPath()) ? MCPConnectionState::Connected
                                                     : MCPConnectionState::Disconnected;
        } catch (const MCPConnectorError&) {
            return MCPConnectionState::Disconnected;
        }
    });
    co_return state;
}

QCoro::Task<> MCPClientConnectors::connect(MCPClient client) {
    if (client == MCPClient::ClaudeCode) {
        const std::optional<QString> claude = claudeExecutablePath();
        if (!claude)
            throw MCPConnectorError::clientMissing();
        // The "--" ends the options of the tool itself; what follows is the command to register,
        // so "--mcp-serve" goes to the server instead of being read as an option of `claude`.
        co_await runClaude(
            *claude, claudeArguments({u"mcp"_qs, u"add"_qs, serverName(), u"-s"_qs, u"user"_qs,
                                      u"--"_qs, executablePath(), serveArgument}));
        co_return;
    }
    if (const auto path = configURL(client)) {
        co_await onPool([file = *path] { writeJSONEntry(file); });
        co_return;
    }
    co_await onPool([] { writeCodexTable(); });
}

QCoro::Task<> MCPClientConnectors::disconnect(MCPClient client) {
    if (client == MCPClient::ClaudeCode) {
        const std::optional<QString> claude = claudeExecutablePath();
        // Without the tool there is nothing to ask for the removal, so this ends quietly, whereas
        // connect reports the missing command.
        if (!claude)
            co_return;
        // Names the same user scope that connect registers in. A non-zero status is thrown as a
        // failure here too.
        co_await runClaude(*claude, claudeArguments({u"mcp"_qs, u"remove"_qs, serverName(),
                                                     u"-s"_qs, u"user"_qs}));
        co_return;
    }
    if (const auto path = configURL(client)) {
        co_await onPool([file = *path] { removeJSONEntry(file); });
        co_return;
    }
    co_await onPool([] { removeCodexTable(); });
}

// Runs on the caller's thread, whose event loop delivers the output, the timers and the end of the
// process; it must keep running while this is awaited. The process, buffers and timers live in the
// coroutine's frame, so the references held by the handlers stay valid across the suspension.
QCoro::Task<ProcessResult> MCPClientConnectors::runProcess(QString executable,
                                                           QStringList arguments,
                                                           double timeoutSeconds,
                                                           double killGraceSeconds) {
    auto process = std::make_unique<QProcess>();
    QProcess* raw = process.get();
    raw->setProgram(executable);
    raw->setArguments(arguments);
    // The child shares this application's standard input, so there is no pipe here to feed or
    // close.
    raw->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Both pipes are emptied as they fill, so a tool that floods one never blocks on it.
    QByteArray out;
    QByteArray err;
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [raw, &out] { out += raw->readAllStandardOutput(); });
    QObject::connect(raw, &QProcess::readyReadStandardError, raw,
                     [raw, &err] { err += raw->readAllStandardError(); });
    raw->start();
    // Only as long as the exec takes: the child reports at once whether it could start.
    if (!raw->waitForStarted(-1))
        throw MCPConnectorError(
            MCPConnectorErrorKind::LaunchFailed,
            QStringLiteral("%1 could not be started: %2").arg(executable, raw->errorString()));

    QTimer terminate;
    terminate.setSingleShot(true);
    QTimer kill;
    kill.setSingleShot(true);
    // Stops the child in two steps: with limits of 15 and 2 seconds, SIGTERM goes out at 15
    // seconds and SIGKILL at 17, and a child that exits in between is spared the second.
    QObject::connect(&terminate, &QTimer::timeout, raw, [raw, &kill, killGraceSeconds] {
        if (raw->state() == QProcess::NotRunning)
            return;
        raw->terminate();
        // Converted to whole milliseconds so that fractions of a second work: 0.5 becomes 500.
        kill.start(std::chrono::milliseconds(qint64(killGraceSeconds * 1000)));
    });
    QObject::connect(&kill, &QTimer::timeout, raw, [raw] {
        if (raw->state() != QProcess::NotRunning)
            raw->kill();
    });
    terminate.start(std::chrono::milliseconds(qint64(timeoutSeconds * 1000)));
    // A very short run may already be over. Its finished signal would then have passed, and
    // waiting for it would never end.
    if (raw->state() != QProcess::NotRunning)
        co_await qCoro(raw, &QProcess::finished);
    terminate.stop();
    kill.stop();
    // Collects what arrived after the last ready signal, so the end of the output is not lost.
    out += raw->readAllStandardOutput();
    err += raw->readAllStandardError();
    qint32 status = raw->exitCode();
    // A child ended by a signal must not look successful, because callers take status 0 as
    // success; a crash that carries 0 is reported as -1.
    if (raw->exitStatus() == QProcess::CrashExit && status == 0)
        status = -1;
    // Bytes that are not valid UTF-8 become replacement characters, so odd output never makes the
    // call fail.
    ProcessResult result{status, QString::fromUtf8(out), QString::fromUtf8(err)};
    co_return result;
}

namespace {
MCPClientConnectors*& installed() {
    static MCPClientConnectors* connectors = nullptr;
    return connectors;
}
}  // namespace

// The built-in instance serves until another is installed, and again after setShared is given
// null.
MCPClientConnectors& MCPClientConnectors::shared() {
    static MCPClientConnectors fallback;
    return installed() ? *installed() : fallback;
}

// Only the pointer is kept, so the object must outlive its time as the shared instance and the
// operations started on it.
void MCPClientConnectors::setShared(MCPClientConnectors* connectors) {
    installed() = connectors;
}

// Takes effect at the next executablePath call; an empty path brings back the normal lookup. The
// string has no lock, so set it while no connector work is running on the pool.
void MCPClientConnectors::setExecutablePathOverride(const QString& path) {
    executableOverride() = path;
}

}  // namespace tessarine
