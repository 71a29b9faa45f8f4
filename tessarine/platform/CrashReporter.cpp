/*
 * Turns errors, messages and fatal signals into JSON events, appends them to a log file and posts
 * them when a project address is set. Ordinary captures build an event under the state's mutex,
 * splice in the breadcrumbs and pass it to send(). A fatal signal can use neither locks nor the
 * heap, so start() and addBreadcrumb() keep a ready prefix, path and breadcrumb copy in plain
 * memory, from which the handler writes a log line and a pending file. The next start() posts that
 * file. Captures and breadcrumbs do nothing before start() or after close().
 */
#include "platform/CrashReporter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QWaitCondition>

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <typeinfo>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "platform/HttpPoster.h"
#include "platform/ReportingSettings.h"

namespace tessarine::CrashReporter {

namespace {

constexpr Logger crashReporterLog{u"CrashReporter"};
constexpr size_t kMaxBreadcrumbs = 100;
constexpr int kMaxValueLength = 1024;
constexpr int kMaxMessageLength = 4096;
constexpr int kMaxListItems = 100;
// Checked only in start(), so the log can grow past this during a run.
constexpr qint64 kRotateAtBytes = 4 * 1024 * 1024;
const QString kFiltered = QStringLiteral("[Filtered]");

// ---------------------------------------------------------------------------------------------
// Scrubbing

bool isSensitiveKey(const QString& key) {
    // Separators go first so that one word covers all spellings: "API-Key" and "api_key" both
    // become "apikey".
    QString k = key.toLower();
    k.remove(u'_').remove(u'-').remove(u' ').remove(u'.');
    static const char* const words[] = {"token",         "password",   "passwd", "secret",
                                        "authorization", "cookie",     "apikey", "privatekey",
                                        "credential",    "transcript", "dsn"};
    for (const char* word : words) {
        if (k.contains(QLatin1String(word)))
            return true;
    }
    // Matches only at the end: "sort_key" counts as sensitive, "keyboard" does not.
    return k.endsWith(u"key");
}

QString scrubText(QString text, int maxLength) {
    // Authorization values: "bearer" in any case, "Basic" only as the scheme name before a
    // credential, so that ordinary words stay readable.
    static const QRegularExpression bearer(
        QStringLiteral("((?i:bearer)|Basic)\\s+[A-Za-z0-9._~+/-]{8,}=*"));
    // Three parts joined by dots, of which the last may be empty.
    static const QRegularExpression jwt(
        QStringLiteral("eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]*"));
    // The name must follow ?, &, # or ;, and the value ends at the next & or #, so
    // "?code=abc&state=x" becomes "?code=[Filtered]&state=x".
    static const QRegularExpression credentialParameter(
        QStringLiteral("([?&#;](?:access_token|refresh_token|id_token|token|code|code_verifier|"
                       "api_?key|apikey|key|password|secret)=)[^&#\\s]+"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression userInfo(QStringLiteral("(\\w+://)[^/@\\s:]+:[^/@\\s]+@"));
    text.replace(bearer, QStringLiteral("\\1 ") + kFiltered);
    text.replace(jwt, kFiltered);
    text.replace(credentialParameter, QStringLiteral("\\1") + kFiltered);
    text.replace(userInfo, QStringLiteral("\\1") + kFiltered + u'@');
    // Cutting comes after the replacements: a secret that straddles the limit would otherwise be
    // cut first and might no longer match. The ellipsis makes the result one character longer than
    // maxLength.
    if (text.size() > maxLength) {
        text.truncate(maxLength);
        text.append(QStringLiteral("…"));
    }
    return text;
}

// Declared ahead because scrubMap() and scrubValue() call each other.
QJsonValue scrubValue(const QVariant& value, int depth = 0);

QJsonObject scrubMap(const QVariantMap& map, int depth = 0) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = scrubText(it.key(), 128);
        // The raw key is tested, not its scrubbed and shortened form, and a sensitive key hides
        // its whole value, nested maps included.
        object[key] =
            isSensitiveKey(it.key()) ? QJsonValue(kFiltered) : scrubValue(it.value(), depth + 1);
    }
    return object;
}

QJsonValue scrubValue(const QVariant& value, int depth) {
    // The depth grows by one per map or list, so values up to eight levels down are rendered and
    // anything at the ninth becomes this marker. It bounds both the recursion and the size of the
    // event.
    if (depth > 8)
        return QStringLiteral("[Too deep]");
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return QJsonValue::Null;
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
            return value.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        case QMetaType::QVariantMap:
            return scrubMap(value.toMap(), depth);
        // Copied into a map so that scrubMap() applies the same key rules and depth to both kinds.
        case QMetaType::QVariantHash: {
            QVariantMap map;
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end(); ++it)
                map.insert(it.key(), it.value());
            return scrubMap(map, depth);
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            QJsonArray array;
            const QVariantList list = value.toList();
            for (const QVariant& item : list) {
                // A list of 103 items gives the first 100 and then "[3 more]"; one of exactly 100
                // gets no marker.
                if (array.size() == kMaxListItems) {
                    array.append(QStringLiteral("[") +
                                 QString::number(list.size() - kMaxListItems) +
                                 QStringLiteral(" more]"));
                    break;
                }
                array.append(scrubValue(item, depth + 1));
            }
            return array;
        }
        default:
            // Strings, and the types without a case above, go out as scrubbed text.
            return scrubText(value.toString(), kMaxValueLength);
    }
}

// ---------------------------------------------------------------------------------------------
// Event format

QString levelName(Level level) {
    switch (level) {
        case Level::Debug:
            return QStringLiteral("debug");
        case Level::Info:
            return QStringLiteral("info");
        case Level::Warning:
            return QStringLiteral("warning");
        case Level::Error:
            return QStringLiteral("error");
        case Level::Fatal:
            return QStringLiteral("fatal");
    }
    return QStringLiteral("info");
}

QString now() {
    return json::formatIso8601(QDateTime::currentDateTimeUtc(), true);
}

QString typeName(const std::type_info& type) {
    int status = 0;
    // The demangler returns memory from malloc(), hence std::free as the deleter. When it fails,
    // the mangled name is reported instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

// What send() needs of the address: the text goes into the envelope header, the key into the
// authentication header, and the URL is where the post goes.
struct ProjectAddress {
    QString text;
    QString publicKey;
    QUrl envelopeUrl;
};

std::optional<ProjectAddress> parseAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") ||
        url.host().isEmpty() || url.userName().isEmpty()) {
        return std::nullopt;
    }
    // The last path segment is the project and whatever precedes it is kept: "/team/42/" gives
    // project "42" and the path "/team/api/42/envelope/". A path of slashes alone leaves no
    // project and is refused.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString project = path.mid(slash + 1);
    if (project.isEmpty())
        return std::nullopt;
    QUrl envelope;
    envelope.setScheme(url.scheme());
    envelope.setHost(url.host());
    envelope.setPort(url.port());
    envelope.setPath(path.left(slash) + QStringLiteral("/api/") + project +
                     QStringLiteral("/envelope/"));
    return ProjectAddress{text, url.userName(), envelope};
}

// ---------------------------------------------------------------------------------------------
// What the signal handler reads: plain memory prepared while the process is healthy.

namespace crash {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kBreadcrumbCapacity = 48 * 1024;
// Holds a full breadcrumb half plus 8 KiB, of which the prefix can take 4 KiB; the rest is for the
// text writeRecord() adds.
constexpr size_t kLineCapacity = kBreadcrumbCapacity + 8 * 1024;

// Shared by the handler and record(); -1 means there is no log to write to.
int logFd = -1;
char pendingPath[4096];
char prefix[4096];
size_t prefixLength = 0;
// Double buffer: the writer fills the idle half and then publishes it.
char breadcrumbs[2][kBreadcrumbCapacity];
size_t breadcrumbLength[2] = {0, 0};
// The half the handler may read. The release store in publishBreadcrumbs() pairs with the acquire
// load in writeRecord(), so the text and its length are visible before the index that points to
// them.
std::atomic<int> activeBreadcrumbs{0};
char line[kLineCapacity];
// Indexed by signal number: what was in place before install(), for the handler to pass the signal
// on to and for uninstall() to put back.
struct sigaction previous[NSIG];
bool installed = false;
// Never cleared, so one process writes at most one crash record, even when writing it raises
// another fatal signal.
std::atomic_flag entered = ATOMIC_FLAG_INIT;
alignas(16) char alternateStack[64 * 1024];

// Appends to a fixed buffer without allocating. Text that does not fit is cut, so length never
// passes capacity.
struct Cursor {
    char* data;
    size_t capacity;
    size_t length = 0;
    void append(const char* text, size_t n) {
        if (n > capacity - length)
            n = capacity - length;
        std::memcpy(data + length, text, n);
        length += n;
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void appendNumber(unsigned long long value, int width = 0) {
        char digits[24];
        int n = 0;
        // Digits come out lowest first and are appended in reverse after the padding: 7 with width
        // 2 is stored as '7', '0' and written as "07". The do loop makes zero give one digit.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        while (n < width && n < 24)
            digits[n++] = '0';
        while (n > 0)
            append(&digits[--n], 1);
    }
};

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        default:
            return "SIGNAL";
    }
}

const char* signalDescription(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "Segmentation fault";
        case SIGBUS:
            return "Bus error";
        case SIGILL:
            return "Illegal instruction";
        case SIGFPE:
            return "Floating-point exception";
        case SIGABRT:
            return "Abort";
        case SIGTRAP:
            return "Trace trap";
        default:
            return "Fatal signal";
    }
}

// Writes UTC time with milliseconds, worked out by hand because gmtime() is not async-signal-safe.
void appendTimestamp(Cursor& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    const long long secondOfDay = seconds % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // The offset above moves day zero to 1 March of year 0. An era is 400 years or 146097 days,
    // after which the calendar repeats; the adjustment for negative days makes the division round
    // down.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era, 0 to 399.
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years run from March here, so the leap day is the last day and month lengths follow a fixed
    // pattern of 153 days per five months. For 2000-02-29, day 11016 since 1970, dayOfEra is
    // 146096, yearOfEra 399 and dayOfYear 365; monthIndex is then 11, which gives day 29 and month
    // 2.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the March year that began before them, so they get one more:
    // 399 + 4 * 400 + 1 is 2000.
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    out.appendNumber(static_cast<unsigned long long>(year), 4);
    out.append("-");
    out.appendNumber(static_cast<unsigned long long>(month), 2);
    out.append("-");
    out.appendNumber(static_cast<unsigned long long>(day), 2);
    out.append("T");
    out.appendNumber(static_cast<unsigned long long>(secondOfDay / 3600), 2);
    out.append(":");
    out.appendNumber(static_cast<unsigned long long>(secondOfDay / 60 % 60), 2);
    out.append(":");
    out.appendNumber(static_cast<unsigned long long>(secondOfDay % 60), 2);
    out.append(".");
    out.appendNumber(static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
    out.append("Z");
}

// Repeats after short writes and interruptions; on other errors the rest is dropped, as the
// handler has nobody to tell. record() uses it too.
void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Async-signal-safe: only memory prepared earlier, clock_gettime, open, write and close.
void writeRecord(int signal) {
    // Built in static memory, which spares the stack of a thread that may have just run out of it.
    // The prefix is an open JSON object ending in a comma, so members can follow directly.
    Cursor out{line, sizeof line};
    out.append(prefix, prefixLength);
    out.append("\"timestamp\":\"");
    appendTimestamp(out);
    out.append("\",\"exception\":{\"values\":[{\"type\":\"");
    out.append(signalName(signal));
    out.append("\",\"value\":\"");
    out.append(signalDescription(signal));
    out.append(
        "\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,"
        "\"meta\":{\"signal\":{\"number\":");
    out.appendNumber(static_cast<unsigned long long>(signal));
    out.append(",\"name\":\"");
    out.append(signalName(signal));
    out.append("\"}}}}]},\"breadcrumbs\":{\"values\":");
    const int active = activeBreadcrumbs.load(std::memory_order_acquire);
    if (breadcrumbLength[active] > 0) {
        out.append(breadcrumbs[active], breadcrumbLength[active]);
    } else {
        out.append("[]");
    }
    // Closes the breadcrumbs object and then the event that the prefix opened; the newline ends
    // the log line.
    out.append("}}\n");
    if (logFd >= 0)
        writeAll(logFd, line, out.length);
    // Written besides the log so that sendPendingCrash() finds this one event at the next start.
    // An earlier pending crash is overwritten.
    const int pending = ::open(pendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (pending >= 0) {
        writeAll(pending, line, out.length);
        ::close(pending);
    }
}

void onFatalSignal(int signal, siginfo_t*, void*) {
    const int savedErrno = errno;
    if (!entered.test_and_set())
        writeRecord(signal);
    // Hand the signal to whoever handled it before (the default action: terminate and dump).
    struct sigaction before = previous[signal];
    // An ignored signal would let the process carry on after the crash, so the default action
    // takes its place.
    if (before.sa_handler == SIG_IGN)
        before.sa_handler = SIG_DFL;
    sigaction(signal, &before, nullptr);
    errno = savedErrno;
    // The signal is blocked while its own handler runs, so this one stays pending and reaches the
    // restored handler once this function returns.
    raise(signal);
}

void install() {
    // A second pass would store onFatalSignal itself as the previous handler, and the handler
    // would then pass signals on to itself.
    if (installed)
        return;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    // Only the thread that starts the reporter gets this stack: a stack overflow there still
    // leaves room for the handler, while on any other thread it kills without a report.
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK is what puts the handler on the alternate stack; registering the stack alone does
    // not.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal : kSignals)
        sigaction(signal, &action, &previous[signal]);
    installed = true;
}

void uninstall() {
    if (!installed)
        return;
    for (int signal : kSignals)
        sigaction(signal, &previous[signal], nullptr);
    installed = false;
}

}  // namespace crash

// ---------------------------------------------------------------------------------------------
// Reporter state

struct State {
    // Guards the fields below and serialises the code that fills the crash memory. The signal
    // handler reads that memory without it, since it must not wait for a lock.
    QMutex mutex;
    // Woken after each response so that close() can look at inFlight again.
    QWaitCondition settled;
    bool started = false;
    Options options;
    std::optional<ProjectAddress> address;
    QString reportsPath;
    QString pendingPath;
    std::deque<QByteArray> breadcrumbs;  // each rendered once, as compact JSON
    // Posts handed to the poster whose callback has not finished yet.
    int inFlight = 0;
    // Present only between start() and close(), and only with a usable address; send() does
    // nothing without it.
    std::unique_ptr<HttpPoster> poster;
};

State& state() {
    // Never destroyed: a late report during static destruction still finds it.
    static State* instance = new State;
    return *instance;
}

QJsonObject contexts() {
    return QJsonObject{
        {QStringLiteral("os"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("Linux")},
                     {QStringLiteral("version"), QSysInfo::productVersion()},
                     {QStringLiteral("kernel_version"), QSysInfo::kernelVersion()}}},
        {QStringLiteral("app"),
         QJsonObject{{QStringLiteral("app_name"), QStringLiteral("Tessarine")},
                     {QStringLiteral("app_version"), ReportingSettings::applicationVersion()}}},
    };
}

// The fields common to all events. It sets no timestamp: captures add theirs at once, while the
// crash prefix is built at start and gets its time from the handler.
QJsonObject baseEvent(State& s, Level level, const QString& eventId) {
    QJsonObject event{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("level"), levelName(level)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("logger"), QStringLiteral("tessarine")},
        {QStringLiteral("release"),
         QStringLiteral("tessarine@") + ReportingSettings::applicationVersion()},
        {QStringLiteral("environment"), QStringLiteral("production")},
        {QStringLiteral("contexts"), contexts()},
    };
    // The host name can identify a person, so it goes out only when the option allows it.
    if (s.options.sendDefaultPii) {
        event[QStringLiteral("server_name")] = QSysInfo::machineHostName();
    }
    return event;
}

QString newEventId() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Renders the start of a crash event while allocation is still possible. Its id and version are
// therefore those of the run that crashes, not of the later run that sends it.
void prepareCrashPrefix(State& s) {
    QByteArray prefix =
        QJsonDocument(baseEvent(s, Level::Fatal, newEventId())).toJson(QJsonDocument::Compact);
    prefix.chop(1);  // the closing brace; the handler adds the rest
    prefix.append(',');
    const size_t length = std::min<size_t>(prefix.size(), sizeof crash::prefix);
    std::memcpy(crash::prefix, prefix.constData(), length);
    crash::prefixLength = length;
    const QByteArray pending = QFile::encodeName(s.pendingPath);
    // One byte is kept back for the terminator that open() needs.
    const size_t pathLength = std::min<size_t>(pending.size(), sizeof crash::pendingPath - 1);
    std::memcpy(crash::pendingPath, pending.constData(), pathLength);
    crash::pendingPath[pathLength] = '\0';
}

// All the breadcrumbs as one JSON array, oldest first.
QByteArray breadcrumbArray(const State& s) {
    QByteArray all = "[";
    for (const QByteArray& crumb : s.breadcrumbs) {
        if (all.size() > 1)
            all.append(',');
        all.append(crumb);
    }
    all.append(']');
    return all;
}

// The crash copy: the newest that fit, oldest first, joined straight into the idle buffer.
void publishBreadcrumbs(State& s) {
    // Two crumbs of 10 and 20 bytes give 1 + 11 + 21 = 33, exactly "[", 10, ",", 20, "]".
    size_t length = 1;  // '[' and, per crumb, its text and the ',' or ']' after it
    for (const QByteArray& crumb : s.breadcrumbs)
        length += size_t(crumb.size()) + 1;
    auto it = s.breadcrumbs.begin();
    // Leaves out the oldest crumbs until the remainder fits, which keeps the memcpy calls below
    // within the buffer.
    for (; length > crash::kBreadcrumbCapacity && it != s.breadcrumbs.end(); ++it)
        length -= size_t(it->size()) + 1;
    // Writers hold the state's mutex, so a relaxed load is enough to learn which half is idle.
    const int idle = 1 - crash::activeBreadcrumbs.load(std::memory_order_relaxed);
    char* out = crash::breadcrumbs[idle];
    size_t written = 0;
    out[written++] = '[';
    for (; it != s.breadcrumbs.end(); ++it) {
        if (written > 1)
            out[written++] = ',';
        std::memcpy(out + written, it->constData(), it->size());
        written += size_t(it->size());
    }
    out[written++] = ']';
    crash::breadcrumbLength[idle] = written;
    // Must come after the text and length are in place, because from here on a crash reads this
    // half.
    crash::activeBreadcrumbs.store(idle, std::memory_order_release);
}

// `settled` learns whether the service took the report or refused it for good (anything but no
// answer, a 5xx or a 429, which are worth another try).
void send(State& s, const QByteArray& eventJson, const QString& eventId,
          std::function<void(bool settled)> settled = {}) {
    // Without an address nothing is sent and `settled` is not called; the event then exists only
    // in the log.
    if (!s.poster || !s.address)
        return;
    const QJsonObject header{{QStringLiteral("event_id"), eventId},
                             {QStringLiteral("dsn"), s.address->text},
                             {QStringLiteral("sent_at"), now()}};
    const QJsonObject itemHeader{
        {QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("length"), eventJson.size()},
        {QStringLiteral("content_type"), QStringLiteral("application/json")}};
    // An envelope is lines of text: its header, the item's header, then the event itself, whose
    // size in bytes the item header states.
    QByteArray body = QJsonDocument(header).toJson(QJsonDocument::Compact);
    body.append('\n');
    body.append(QJsonDocument(itemHeader).toJson(QJsonDocument::Compact));
    body.append('\n');
    body.append(eventJson);
    body.append('\n');
    QNetworkRequest request(s.address->envelopeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-sentry-envelope"));
    const QString client = QStringLiteral("tessarine/") + ReportingSettings::applicationVersion();
    request.setHeader(QNetworkRequest::UserAgentHeader, client);
    request.setRawHeader("X-Sentry-Auth",
                         (QStringLiteral("Sentry sentry_version=7, sentry_client=") + client +
                          QStringLiteral(", sentry_key=") + s.address->publicKey)
                             .toUtf8());
    // Counted before the post, so that the callback's decrement always has a matching increment.
    // Callers hold the mutex and the callback locks it, so the callback must not run inside
    // post().
    ++s.inFlight;
    s.poster->post(request, body, [&s, settled](const HttpPoster::Response& response) {
        // Runs before the lock is taken, so this function must not rely on the state being
        // guarded.
        if (settled) {
            settled(!response.retryable());
        }
        QMutexLocker lock(&s.mutex);
        --s.inFlight;
        if (!response.delivered()) {
            crashReporterLog(QStringLiteral("Report not delivered (") + response.describe() + u')');
        }
        s.settled.wakeAll();
    });
}

// Keeps and sends one finished event. Lock held.
QString record(State& s, QJsonObject event) {
    const QString eventId = event.value(QStringLiteral("event_id")).toString();
    // The breadcrumbs are spliced in as they were rendered when added.
    QByteArray json = QJsonDocument(event).toJson(QJsonDocument::Compact);
    // Drops the closing brace so that the breadcrumbs can be added as the last member without
    // parsing them again; the "}}" closes both objects.
    json.chop(1);
    json.append(",\"breadcrumbs\":{\"values\":");
    json.append(breadcrumbArray(s));
    json.append("}}");
    if (crash::logFd >= 0) {
        // The newline joins the same buffer so that the event and its line end go to the
        // append-only log in one write. The log comes before the network, so a failed post still
        // leaves a record.
        QByteArray line = json;
        line.append('\n');
        crash::writeAll(crash::logFd, line.constData(), line.size());
    }
    if (s.options.debug) {
        crashReporterLog(QStringLiteral("Captured ") +
                         event.value(QStringLiteral("level")).toString() +
                         QStringLiteral(" report ") + eventId);
    }
    send(s, json, eventId);
    return eventId;
}

// Adds the caller's tags and one named context, scrubbed by the same rules as breadcrumbs. With an
// empty contextName the context map is left out.
void attachScope(QJsonObject& event, const Scope& scope) {
    if (!scope.tags.isEmpty()) {
        QJsonObject tags;
        for (auto it = scope.tags.begin(); it != scope.tags.end(); ++it) {
            tags[scrubText(it.key(), 128)] =
                isSensitiveKey(it.key()) ? kFiltered : scrubText(it.value(), 200);
        }
        event[QStringLiteral("tags")] = tags;
    }
    if (scope.contextName.isEmpty())
        return;
    // toObject() gives a copy, so the result is written back at the end. The "os" and "app"
    // contexts stay unless the scope's own name replaces one.
    QJsonObject all = event.value(QStringLiteral("contexts")).toObject();
    all[scrubText(scope.contextName, 128)] = scrubMap(scope.context);
    event[QStringLiteral("contexts")] = all;
}

QString captureException(const QString& type, const QString& description, const Scope& scope) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // An empty id tells the caller that nothing was recorded.
    if (!s.started)
        return {};
    QJsonObject event = baseEvent(s, Level::Error, newEventId());
    event[QStringLiteral("timestamp")] = now();
    event[QStringLiteral("exception")] =
        QJsonObject{{QStringLiteral("values"),
                     QJsonArray{QJsonObject{
                         {QStringLiteral("type"), type},
                         {QStringLiteral("value"), scrubText(description, kMaxMessageLength)},
                         {QStringLiteral("mechanism"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("generic")},
                                      {QStringLiteral("handled"), true}}}}}}};
    attachScope(event, scope);
    return record(s, event);
}

// The report a crash left behind goes out now; without an address it is already in the log.
void sendPendingCrash(State& s) {
    QFile file(s.pendingPath);
    if (!file.exists())
        return;
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll().trimmed();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    // With no poster, or when the file does not parse as a JSON object, there is nothing to send
    // and the file is removed below.
    if (s.poster && error.error == QJsonParseError::NoError && doc.isObject()) {
        // Kept until the service has it, so a start without network tries again next time.
        send(s, doc.toJson(QJsonDocument::Compact),
             doc.object().value(QStringLiteral("event_id")).toString(),
             [path = s.pendingPath](bool settled) {
                 if (settled)
                     QFile::remove(path);
             });
        return;
    }
    QFile::remove(s.pendingPath);
}

}  // namespace

QString reportsFile() {
    return Paths::logs() + QStringLiteral("/crash-reports.jsonl");
}

QString pendingCrashFile() {
    return Paths::logs() + QStringLiteral("/pending-crash.json");
}

void start(const Options& options) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.started)
        return;
    // From here to the end the lock is held, and the order matters: the log, prefix and
    // breadcrumbs must be ready before install(), since a signal can arrive right after it.
    s.options = options;
    s.reportsPath = reportsFile();
    s.pendingPath = pendingCrashFile();
    s.breadcrumbs.clear();

    // A missing file has size 0 and is left alone. One older log is kept; it is removed first
    // because QFile::rename() does not overwrite.
    if (QFileInfo(s.reportsPath).size() > kRotateAtBytes) {
        const QString older = s.reportsPath + QStringLiteral(".1");
        QFile::remove(older);
        QFile::rename(s.reportsPath, older);
    }
    const QByteArray path = QFile::encodeName(s.reportsPath);
    // The mode given to open() applies only to a file it creates, so fchmod() below also restricts
    // one that is already there.
    crash::logFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (crash::logFd >= 0) {
        ::fchmod(crash::logFd, 0600);
    } else {
        crashReporterLog(QStringLiteral("Cannot open ") + s.reportsPath +
                         QStringLiteral("; reports are not kept"));
    }

    s.address.reset();
    if (!options.address.trimmed().isEmpty()) {
        s.address = parseAddress(options.address.trimmed());
        if (!s.address) {
            crashReporterLog(
                QStringLiteral("The project address is not usable; reports stay on this machine"));
        }
    }
    if (s.address)
        s.poster = std::make_unique<HttpPoster>(QStringLiteral("Tessarine.CrashReporter"));

    prepareCrashPrefix(s);
    publishBreadcrumbs(s);
    crash::install();
    s.started = true;
    // Static, so that starting again after close() does not connect a second time. Without an
    // application object nothing is connected, and close() is left to the caller.
    static bool closesAtQuit = false;
    if (auto* app = QCoreApplication::instance(); app && !closesAtQuit) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { close(); });
        closesAtQuit = true;
    }
    sendPendingCrash(s);
}

bool isStarted() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.started;
}

// Gives posts up to timeoutMs to finish, then takes the reporter down; start() may be called again
// afterwards.
void close(int timeoutMs) {
    State& s = state();
    std::unique_ptr<HttpPoster> poster;
    {
        QMutexLocker lock(&s.mutex);
        if (!s.started)
            return;
        QDeadlineTimer deadline(timeoutMs);
        // wait() releases the mutex while it sleeps, which lets the response callbacks take it and
        // count down.
        while (s.inFlight > 0 && !deadline.hasExpired())
            s.settled.wait(&s.mutex, deadline);
        // The handlers go before the log is closed, so that a signal does not write to a closed
        // descriptor.
        crash::uninstall();
        if (crash::logFd >= 0)
            ::close(crash::logFd);
        crash::logFd = -1;
        s.started = false;
        s.inFlight = 0;
        // Moved out and destroyed after the lock is released, so that a callback still running at
        // that point can take the mutex and is not blocked by this thread.
        poster = std::move(s.poster);
    }
    poster.reset();
}

void addBreadcrumb(const Breadcrumb& breadcrumb) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.started)
        return;
    // Scrubbed on the way in, so the copies in the log, the posts and the crash memory hold the
    // same cleaned text.
    QJsonObject crumb{
        {QStringLiteral("timestamp"), now()},
        {QStringLiteral("level"), levelName(breadcrumb.level)},
        {QStringLiteral("category"), scrubText(breadcrumb.category, 128)},
        {QStringLiteral("type"), scrubText(breadcrumb.type, 64)},
        {QStringLiteral("message"), scrubText(breadcrumb.message, kMaxValueLength)},
    };
    if (!breadcrumb.data.isEmpty())
        crumb[QStringLiteral("data")] = scrubMap(breadcrumb.data);
    s.breadcrumbs.push_back(QJsonDocument(crumb).toJson(QJsonDocument::Compact));
    while (s.breadcrumbs.size() > kMaxBreadcrumbs)
        s.breadcrumbs.pop_front();
    // Published on every change, because the handler can only copy bytes and cannot render the
    // list itself.
    publishBreadcrumbs(s);
}

QString captureError(const std::exception& error, const Scope& scope) {
    // Our errors' what() is their user-facing description.
    return captureException(typeName(typeid(error)), QString::fromUtf8(error.what()), scope);
}

QString captureError(const std::exception_ptr& error, const Scope& scope) {
    // Rethrowing a null pointer is undefined, so it is turned away first.
    if (!error)
        return {};
    try {
        // Throwing again is how the object behind the pointer is reached; catching by reference
        // keeps its dynamic type for typeName().
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return captureError(e, scope);
    } catch (...) {
        // For thrown values that do not derive from std::exception, such as an int; they carry no
        // description to report.
        return captureException(QStringLiteral("unknown"), QStringLiteral("Unknown error"), scope);
    }
}

QString captureError(const std::exception& error, const QString& contextName,
                     const QVariantMap& context) {
    return captureError(error, Scope{{}, contextName, context});
}

QString captureError(const std::exception_ptr& error, const QString& contextName,
                     const QVariantMap& context) {
    return captureError(error, Scope{{}, contextName, context});
}

QString captureMessage(const QString& message, const QString& contextName,
                       const QVariantMap& context, Level level) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.started)
        return {};
    // Like captureException() but with the caller's level and a message in place of an exception;
    // the text and context are scrubbed the same way.
    QJsonObject event = baseEvent(s, level, newEventId());
    event[QStringLiteral("timestamp")] = now();
    event[QStringLiteral("message")] =
        QJsonObject{{QStringLiteral("formatted"), scrubText(message, kMaxMessageLength)}};
    attachScope(event, Scope{{}, contextName, context});
    return record(s, event);
}

}  // namespace tessarine::CrashReporter
