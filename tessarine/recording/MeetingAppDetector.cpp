/*
 * Finds the app that is using the microphone by asking the sound server for its recording clients
 * and tracing their process ids to apps. The chain runs from environment().inputClients through
 * runQuery to detectActiveInput, which answers Detected, NoneActive or Unknown. detect falls back
 * to guessing from the running apps only on Unknown, while detectCoreAudioOnly hands the answer on
 * as it is. Lookups outside the process go through the one shared Environment. A separate
 * blocklist at the end matches apps by id prefix or by whole name.
 */
#include "recording/MeetingAppDetector.h"

#include <QCoreApplication>

#include "foundation/Log.h"
#include "platform/ActiveWindow.h"
#include "platform/ProcessInfo.h"
#include "platform/PulseAudio.h"

namespace tessarine {

namespace MeetingAppDetector {

namespace {
const Logger meetingAppDetectorLog{u"MeetingAppDetector"};

// Log form of a list of ids, such as [12, 40]; an empty list gives [].
QString bracketed(const QList<qint64>& ids) {
    QStringList parts;
    for (qint64 id : ids)
        parts << QString::number(id);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
QString quotedList(const QStringList& ids) {
    QStringList parts;
    for (const QString& id : ids)
        parts << QLatin1Char('"') + id + QLatin1Char('"');
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Opens a connection for each call. An unreachable server gives nothing, which callers keep apart
// from an empty list: the first means "cannot tell", the second "nobody records".
std::optional<QList<InputClient>> systemInputClients() {
    try {
        auto connection = pulse::Connection::open(QStringLiteral("Tessarine detection"), 3);
        // An output names its source only by index, so the monitor sources have to be collected
        // before the outputs are judged.
        QSet<quint32> monitors;
        for (const pulse::SourceInfo& source : connection->sources()) {
            if (source.isMonitor)
                monitors.insert(source.index);
        }
        QList<InputClient> clients;
        for (const pulse::SourceOutputInfo& output : connection->sourceOutputs()) {
            InputClient client;
            client.index = output.index;
            // A corked stream is paused, and a stream on a monitor source records what the
            // computer plays, not a microphone. Both stay in the list, but as not running.
            client.running = !output.corked && !monitors.contains(output.sourceIndex);
            client.pid = output.processId();
            const QString binary =
                output.properties.value(QStringLiteral("application.process.binary"));
            // An empty property is left as no value, so that the fallbacks for a missing binary or
            // name apply.
            if (!binary.isEmpty())
                client.binary = binary;
            const QString name = output.properties.value(QStringLiteral("application.name"));
            if (!name.isEmpty())
                client.name = name;
            clients.append(client);
        }
        return clients;
    } catch (const pulse::PulseError& error) {
        meetingAppDetectorLog(
            QStringLiteral("Sound server not reachable: %1").arg(error.description()));
        return std::nullopt;
    }
}

// Called with the client for the recording process itself and with a null client for its
// ancestors, which are then judged by their own executable alone. The label is the client's name,
// else the binary's name, else the app id.
std::optional<DetectedApp> systemApplication(qint64 pid, const InputClient* client) {
    if (!ProcessInfo::isApplicationProcess(pid))
        return std::nullopt;
    // What the client says of itself wins over its executable, as the sound server shows it.
    const std::optional<QString> binary = client ? client->binary : std::nullopt;
    const std::optional<QString> id = ProcessInfo::appId(pid, binary);
    if (!id)
        return std::nullopt;
    QString label =
        client && client->name ? *client->name : ProcessInfo::binaryName(pid).value_or(*id);
    return DetectedApp{*id, label};
}
}  // namespace

// Fills each lookup with its real source. The detection code below calls these fields and not the
// platform directly, so replacing a field changes what it sees.
Environment Environment::system() {
    Environment env;
    env.inputClients = &systemInputClients;
    env.selfPid = [] { return QCoreApplication::applicationPid(); };
    env.selfAppId = [] { return ProcessInfo::appId(QCoreApplication::applicationPid()); };
    env.application = &systemApplication;
    env.parentPid = &ProcessInfo::parentPid;
    env.runningApplications = [] {
        QList<std::pair<qint64, DetectedApp>> apps;
        for (const auto& app : ProcessInfo::runningApplications())
            apps.append({app.pid, {app.appId, app.name}});
        return apps;
    };
    env.frontmostApplication = []() -> std::optional<std::pair<qint64, DetectedApp>> {
        const std::optional<qint64> pid = ActiveWindow::frontmostPid();
        if (!pid)
            return std::nullopt;
        // The window's owner may be a helper of the app; its app id still names the app.
        const auto id = ProcessInfo::appId(*pid);
        if (!id)
            return std::nullopt;
        return std::make_pair(*pid, DetectedApp{*id, ProcessInfo::binaryName(*pid).value_or(*id)});
    };
    return env;
}

// Built at first use and handed out as a changeable reference; an assignment to it affects each
// later detection in the process. Nothing here locks it.
Environment& environment() {
    static Environment env = Environment::system();
    return env;
}

// The first number is the tier, and detect tries 0 before 1 before 2. Ids are compared with case,
// which is why both "Zoom" and "zoom" are listed. An id used here must have a label, since detect
// shows it to the user of its result.
const QList<KnownApp>& knownMeetingApps() {
    // The same apps as the desktop table, under the ids they carry here: Flathub ids, the
    // desktop-file ids of the distributions' packages, and the programs' names.
    static const QList<KnownApp> table = {
        {0, QStringLiteral("us.zoom.Zoom"), QStringLiteral("Zoom")},
        {0, QStringLiteral("Zoom"), QStringLiteral("Zoom")},
        {0, QStringLiteral("zoom"), QStringLiteral("Zoom")},
        {0, QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"),
         QStringLiteral("Microsoft Teams")},
        {0, QStringLiteral("teams-for-linux"), QStringLiteral("Microsoft Teams")},
        {0, QStringLiteral("teams"), QStringLiteral("Microsoft Teams")},
        {0, QStringLiteral("webex"), QStringLiteral("Webex")},
        {0, QStringLiteral("CiscoCollabHost"), QStringLiteral("Webex")},
        {1, QStringLiteral("com.slack.Slack"), QStringLiteral("Slack")},
        {1, QStringLiteral("slack"), QStringLiteral("Slack")},
        {1, QStringLiteral("com.discordapp.Discord"), QStringLiteral("Discord")},
        {1, QStringLiteral("discord"), QStringLiteral("Discord")},
        {1, QStringLiteral("Discord"), QStringLiteral("Discord")},
        {2, QStringLiteral("com.google.Chrome"), QStringLiteral("Google Meet (Chrome)")},
        {2, QStringLiteral("google-chrome"), QStringLiteral("Google Meet (Chrome)")},
        {2, QStringLiteral("chrome"), QStringLiteral("Google Meet (Chrome)")},
        {2, QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium")},
        {2, QStringLiteral("chromium"), QStringLiteral("Chromium")},
        {2, QStringLiteral("com.brave.Browser"), QStringLiteral("Brave")},
        {2, QStringLiteral("brave-browser"), QStringLiteral("Brave")},
        {2, QStringLiteral("brave"), QStringLiteral("Brave")},
        {2, QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox")},
        {2, QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {2, QStringLiteral("firefox-esr"), QStringLiteral("Firefox")},
        {2, QStringLiteral("com.microsoft.Edge"), QStringLiteral("Microsoft Edge")},
        {2, QStringLiteral("microsoft-edge"), QStringLiteral("Microsoft Edge")},
        {2, QStringLiteral("msedge"), QStringLiteral("Microsoft Edge")},
    };
    return table;
}

// Any number other than 0 and 1 reads as browsers, so a new tier needs its own case here as well
// as a wider loop in detect.
QString tierName(int tier) {
    switch (tier) {
        case 0:
            return QStringLiteral("Meeting apps");
        case 1:
            return QStringLiteral("Communication apps");
        default:
            return QStringLiteral("Browsers");
    }
}

// Exact ids are tried over the whole table before prefixes, so a longer listed id is not taken by
// a shorter one. The added dot keeps the prefix at a name boundary: "com.google.Chrome.beta" gets
// the label of "com.google.Chrome", while "chromedriver" does not match "chrome".
std::optional<QString> displayName(const QString& bundleID) {
    for (const KnownApp& app : knownMeetingApps()) {
        if (app.bundleID == bundleID)
            return app.label;
    }
    for (const KnownApp& app : knownMeetingApps()) {
        if (bundleID.startsWith(app.bundleID + QLatin1Char('.')))
            return app.label;
    }
    return std::nullopt;
}

// Lists the indexes of all recording clients, paused ones and this process included. Nothing means
// the server gave no answer; an empty list means it knows of no client.
std::optional<QList<quint32>> processObjectList() {
    const auto clients = environment().inputClients();
    if (!clients) {
        meetingAppDetectorLog(QStringLiteral("processObjectList: the sound server gave no answer"));
        return std::nullopt;
    }
    QList<quint32> ids;
    for (const InputClient& client : *clients)
        ids.append(client.index);
    return ids;
}

namespace {
// The two lists grow together: clients[i] is the client whose pid is query.running[i].
// detectActiveInput walks both with one index, so an entry must be added to or removed from both.
struct Query {
    ProcessInputQuery query;
    QList<InputClient> clients;  // the running ones, by pid order of the query
};

// Keeps the running clients that have a pid. When the server gives no answer, the result goes back
// with its default values.
Query runQuery() {
    Query result;
    const auto clients = environment().inputClients();
    if (!clients)
        return result;
    meetingAppDetectorLog(
        QStringLiteral("queryProcessesRunningInput: %1 recording clients").arg(clients->size()));
    bool readFailure = false;
    const qint64 self = environment().selfPid();
    for (const InputClient& client : *clients) {
        const QString pidText = client.pid ? QString::number(*client.pid) : QStringLiteral("0");
        const QString name = client.name.value_or(QStringLiteral("?"));
        if (client.running) {
            meetingAppDetectorLog(QStringLiteral("  obj %1: PID %2 (%3) → IS running input")
                                      .arg(client.index)
                                      .arg(pidText, name));
            // A running client without a pid cannot be traced to an app, yet it proves that
            // somebody records. It is remembered here and weighed once all clients have been seen.
            if (!client.pid) {
                readFailure = true;
            } else {
                result.query.running.append(*client.pid);
                result.clients.append(client);
            }
        } else {
            meetingAppDetectorLog(QStringLiteral("  obj %1: PID %2 (%3) → not running input")
                                      .arg(client.index)
                                      .arg(pidText, name));
        }
    }
    // Set even when there were no clients at all, because an empty answer is still an answer and
    // leads to NoneActive.
    result.query.available = true;
    if (readFailure) {
        bool confirmedOther = false;
        for (qint64 pid : result.query.running)
            confirmedOther |= pid != self;
        // With our own pid 100 and one client without a pid, the unknown client may be another
        // app, so "only we record" would be a guess and the query is withdrawn. Had pid 200 been
        // running too, another app would be certain and the result would stand.
        if (!confirmedOther) {
            meetingAppDetectorLog(
                QStringLiteral("queryProcessesRunningInput: read failures with no confirmed "
                               "non-self input → unavailable"));
            result.query = {};
            result.clients.clear();
        }
    }
    return result;
}

// The table's label wins over the client's own name, so that a browser or helper shows under its
// familiar name. Without either, the app id is shown.
QString labelFor(const DetectedApp& app) {
    if (auto known = displayName(app.bundleID))
        return *known;
    return app.label.isEmpty() ? app.bundleID : app.label;
}
}  // namespace

ProcessInputQuery queryProcessesRunningInput() {
    return runQuery().query;
}

// Unknown means the question could not be answered, NoneActive that no other app was found
// recording. detect treats the two quite differently, so a failure must not be turned into
// NoneActive.
ActiveInputDetection detectActiveInput() {
    const Query q = runQuery();
    if (!q.query.available) {
        meetingAppDetectorLog(
            QStringLiteral("No recording clients returned from the sound server"));
        return Unknown{};
    }
    meetingAppDetectorLog(
        QStringLiteral("Process ids using audio input: %1").arg(bracketed(q.query.running)));
    if (q.query.running.isEmpty())
        return NoneActive{};
    const Environment& env = environment();
    const qint64 self = env.selfPid();
    const std::optional<QString> selfId = env.selfAppId();
    QList<std::pair<qint64, DetectedApp>> resolved;
    bool unresolved = false;
    for (int i = 0; i < q.query.running.size(); ++i) {
        const qint64 pid = q.query.running[i];
        const InputClient& client = q.clients[i];
        if (pid == self) {
            meetingAppDetectorLog(QStringLiteral("  PID %1 → self (skipping)").arg(pid));
            continue;
        }
        if (const auto app = env.application(pid, &client)) {
            // Another process of this program has a different pid but the same app id, so the pid
            // check above does not catch it.
            if (selfId && *selfId == app->bundleID) {
                meetingAppDetectorLog(QStringLiteral("  PID %1 → own bundle (skipping)").arg(pid));
                continue;
            }
            meetingAppDetectorLog(
                QStringLiteral("  PID %1 → %2 (%3)").arg(pid).arg(app->label, app->bundleID));
            resolved.append({pid, *app});
            continue;
        }
        // The process that records is often a helper with no app of its own, so its ancestors are
        // tried, five at most. If helper 500 has parent 400, which is no app, and 400 has parent
        // 300, which is one, hop 1 finds it.
        qint64 current = pid;
        bool done = false;
        for (int hop = 0; hop < 5 && !done; ++hop) {
            const std::optional<qint64> parent = env.parentPid(current);
            // Pid 1 is the init process and 0 stands for no parent, so neither can name the app. A
            // process given as its own parent would only repeat the same hop.
            if (!parent || *parent < 2 || *parent == current) {
                meetingAppDetectorLog(QStringLiteral("  parent walk: hop %1 from PID %2 → dead end")
                                          .arg(hop)
                                          .arg(current));
                break;
            }
            meetingAppDetectorLog(QStringLiteral("  parent walk: hop %1 PID %2 → parent %3")
                                      .arg(hop)
                                      .arg(current)
                                      .arg(*parent));
            if (const auto app = env.application(*parent, nullptr)) {
                if (selfId && *selfId == app->bundleID) {
                    meetingAppDetectorLog(
                        QStringLiteral("  PID %1 → own bundle via parent walk (skipping)")
                            .arg(pid));
                } else {
                    meetingAppDetectorLog(
                        QStringLiteral("  PID %1 → resolved via parent walk → %2 (%3)")
                            .arg(pid)
                            .arg(app->label, app->bundleID));
                    // The ancestor's pid is stored, not the helper's, because the frontmost window
                    // is later matched by pid.
                    resolved.append({*parent, *app});
                }
                // Also set when the ancestor is this program: the client is then accounted for and
                // must not count as unresolved.
                done = true;
                break;
            }
            current = *parent;
        }
        if (!done) {
            meetingAppDetectorLog(
                QStringLiteral("  PID %1 → could not resolve (even via parent walk)").arg(pid));
            unresolved = true;
        }
    }
    // An untraced process matters only when nothing else was found. Once one app is resolved, that
    // app is reported and the untraced one is left out.
    if (resolved.isEmpty()) {
        if (unresolved) {
            meetingAppDetectorLog(
                QStringLiteral("Unresolved non-self PID using input, deferring to heuristic"));
            return Unknown{};
        }
        meetingAppDetectorLog(QStringLiteral("Only self is using audio input"));
        return NoneActive{};
    }
    // Entries are counted, not apps: two streams of one app make two entries and take the longer
    // path below, which still ends at that app.
    if (resolved.size() == 1 && !resolved[0].second.bundleID.isEmpty()) {
        DetectedApp app = resolved[0].second;
        app.label = labelFor(app);
        meetingAppDetectorLog(
            QStringLiteral("Single app using mic: %1 (%2)").arg(app.label, app.bundleID));
        return Detected{app};
    }
    const auto frontmost = env.frontmostApplication();
    meetingAppDetectorLog(
        QStringLiteral("Multiple apps (%1) using mic. Frontmost: %2")
            .arg(resolved.size())
            .arg(frontmost ? frontmost->second.bundleID : QStringLiteral("none")));
    // Apps from the known table are preferred, so a meeting app wins over an unlisted recorder. If
    // none is known, all resolved apps stay in the running.
    QList<std::pair<qint64, DetectedApp>> pool;
    for (const auto& entry : resolved) {
        if (displayName(entry.second.bundleID))
            pool.append(entry);
    }
    if (pool.isEmpty())
        pool = resolved;
    QStringList poolIds;
    for (const auto& entry : pool)
        poolIds << (entry.second.bundleID.isEmpty() ? QStringLiteral("?") : entry.second.bundleID);
    meetingAppDetectorLog(QStringLiteral("Known pool: %1").arg(quotedList(poolIds)));
    if (frontmost) {
        for (const auto& entry : pool) {
            // Matched by pid, so a window owned by another process of the same app does not count
            // and the choice falls to the first entry.
            if (entry.first != frontmost->first)
                continue;
            if (!frontmost->second.bundleID.isEmpty()) {
                DetectedApp app = frontmost->second;
                app.label = labelFor(app);
                meetingAppDetectorLog(QStringLiteral("Picked frontmost from pool: %1 (%2)")
                                          .arg(app.label, app.bundleID));
                return Detected{app};
            }
            break;
        }
    }
    // The pool cannot be empty here: resolved has entries, and it replaces a pool that came out
    // empty. The first entry follows the order in which the server listed the clients.
    const DetectedApp& first = pool.front().second;
    if (first.bundleID.isEmpty())
        return NoneActive{};
    DetectedApp app = first;
    app.label = labelFor(app);
    meetingAppDetectorLog(
        QStringLiteral("Picked first from pool: %1 (%2)").arg(app.label, app.bundleID));
    return Detected{app};
}

std::optional<DetectedApp> detect() {
    const ActiveInputDetection result = detectActiveInput();
    if (const auto* detected = std::get_if<Detected>(&result)) {
        meetingAppDetectorLog(QStringLiteral("Process detection → %1 (%2)")
                                  .arg(detected->app.label, detected->app.bundleID));
        return detected->app;
    }
    // A firm "nobody" ends the search. Going on to the heuristic would report a browser or chat
    // app merely for being open.
    if (std::holds_alternative<NoneActive>(result)) {
        meetingAppDetectorLog(
            QStringLiteral("The sound server confirms no app using mic — skipping heuristic"));
        return std::nullopt;
    }
    meetingAppDetectorLog(QStringLiteral("Process query unavailable, falling back to heuristic"));
    const Environment& env = environment();
    const auto running = env.runningApplications();
    const auto frontmost = env.frontmostApplication();
    meetingAppDetectorLog(
        QStringLiteral("Heuristic: frontmost app = %1")
            .arg(frontmost ? frontmost->second.bundleID : QStringLiteral("none")));
    // The first tier with a running app decides, even against the window in front. With Slack and
    // Firefox running and Firefox in front, tier 0 is empty and tier 1 gives Slack; tier 2 is not
    // reached.
    for (int tier = 0; tier <= 2; ++tier) {
        QStringList keys;
        for (const KnownApp& app : knownMeetingApps()) {
            if (app.tier == tier)
                keys << app.bundleID;
        }
        QStringList candidates;
        for (const auto& entry : running) {
            // Ids must equal a table entry here; the dotted prefixes that displayName accepts do
            // not count.
            if (keys.contains(entry.second.bundleID))
                candidates << entry.second.bundleID;
        }
        meetingAppDetectorLog(QStringLiteral("Heuristic tier %1 (%2): running = %3")
                                  .arg(tier)
                                  .arg(tierName(tier), quotedList(candidates)));
        if (candidates.isEmpty())
            continue;
        QString chosen = candidates.front();
        // The frontmost app wins only inside a tier that already has a running candidate.
        // Otherwise the first candidate in the order of the running list is taken.
        if (frontmost && keys.contains(frontmost->second.bundleID)) {
            chosen = frontmost->second.bundleID;
            meetingAppDetectorLog(QStringLiteral("Heuristic: frontmost %1 matched tier %2 → %3")
                                      .arg(chosen)
                                      .arg(tier)
                                      .arg(*displayName(chosen)));
        } else {
            meetingAppDetectorLog(QStringLiteral("Heuristic: first candidate in tier %1 → %2 (%3)")
                                      .arg(tier)
                                      .arg(*displayName(chosen), chosen));
        }
        // The label can be read without a check because chosen is one of this tier's table ids on
        // both paths, and displayName finds those by exact match.
        const DetectedApp app{chosen, *displayName(chosen)};
        meetingAppDetectorLog(
            QStringLiteral("Heuristic detection → %1 (%2)").arg(app.label, app.bundleID));
        return app;
    }
    meetingAppDetectorLog(QStringLiteral("Heuristic: no candidates found in any tier"));
    meetingAppDetectorLog(QStringLiteral("No app detected by any method"));
    return std::nullopt;
}

// For callers that want evidence and no guess: the heuristic is not tried, and Unknown reaches the
// caller as such.
ActiveInputDetection detectCoreAudioOnly() {
    const ActiveInputDetection result = detectActiveInput();
    if (const auto* detected = std::get_if<Detected>(&result)) {
        meetingAppDetectorLog(QStringLiteral("Process-only detection → %1 (%2)")
                                  .arg(detected->app.label, detected->app.bundleID));
    } else if (std::holds_alternative<Unknown>(result)) {
        meetingAppDetectorLog(QStringLiteral("Process-only: query unavailable"));
    } else {
        meetingAppDetectorLog(QStringLiteral("Process-only: no non-self app using input"));
    }
    return result;
}

}  // namespace MeetingAppDetector

// ---------------------------------------------------------------------------------------------

const MicNotificationBlocklist& MicNotificationBlocklist::shared() {
    static const MicNotificationBlocklist instance;
    return instance;
}

// Each entry is a prefix, compared without regard to case, so "com.obsproject.Studio" also covers
// ids that continue after it. Entries may be written in the case the app uses.
const QStringList& MicNotificationBlocklist::blockedBundleIDPrefixes() {
    // The same kinds of apps as the desktop table, by the ids they carry here: dictation and
    // voice typing, screen and camera recording, sound settings and meters, audio editing,
    // assistants, games and game streaming.
    static const QStringList prefixes = {
        QStringLiteral("nerd-dictation"),                    // 1
        QStringLiteral("net.mkiol.SpeechNote"),              // 2
        QStringLiteral("dsnote"),                            // 3
        QStringLiteral("numen"),                             // 4
        QStringLiteral("ibus-engine-stt"),                   // 5
        QStringLiteral("talon"),                             // 6
        QStringLiteral("whisper-writer"),                    // 7
        QStringLiteral("open-whispr"),                       // 8
        QStringLiteral("com.bradenwong.whispering"),         // 9
        QStringLiteral("whispering"),                        // 10
        QStringLiteral("voxtype"),                           // 11
        QStringLiteral("com.github.handy"),                  // 12
        QStringLiteral("vosk"),                              // 13
        QStringLiteral("speech-to-text"),                    // 14
        QStringLiteral("io.github.kdictate"),                // 15
        QStringLiteral("com.obsproject.Studio"),             // 16
        QStringLiteral("obs"),                               // 17
        QStringLiteral("io.github.seadve.Kooha"),            // 18
        QStringLiteral("simplescreenrecorder"),              // 19
        QStringLiteral("org.gnome.SoundRecorder"),           // 20
        QStringLiteral("org.gnome.Cheese"),                  // 21
        QStringLiteral("org.gnome.Snapshot"),                // 22
        QStringLiteral("com.uploadedlobster.peek"),          // 23
        QStringLiteral("io.github.vkohaupt.vokoscreenNG"),   // 24
        QStringLiteral("kazam"),                             // 25
        QStringLiteral("com.dec05eba.gpu_screen_recorder"),  // 26
        QStringLiteral("org.pulseaudio.pavucontrol"),        // 27
        QStringLiteral("guvcview"),                          // 28
        QStringLiteral("pavucontrol"),                       // 29
        QStringLiteral("org.ardour.Ardour"),                 // 30
        QStringLiteral("org.audacityteam.Audacity"),         // 31
        QStringLiteral("claude-desktop"),                    // 32
        QStringLiteral("chatgpt"),                           // 33
        QStringLiteral("io.github.chatgpt"),                 // 34
        QStringLiteral("codex"),                             // 35
        QStringLiteral("perplexity"),                        // 36
        QStringLiteral("com.valvesoftware.Steam"),           // 37
        QStringLiteral("dota2"),                             // 38
        QStringLiteral("shadow-prod"),                       // 39
    };
    return prefixes;
}

// Names must be entered in lower case: isBlocklisted lowers the name it is given, but not these
// entries.
const QStringList& MicNotificationBlocklist::blockedAppNames() {
    static const QStringList names = {
        QStringLiteral("wispr flow"), QStringLiteral("flow"),       QStringLiteral("monologue"),
        QStringLiteral("typeless"),   QStringLiteral("macwhisper"), QStringLiteral("screen studio"),
        QStringLiteral("descript"),   QStringLiteral("loom"),
    };
    return names;
}

// Either a matching id or a matching name is enough, and with neither given the answer is false.
// Names are compared whole: " Loom " is trimmed and lowered to "loom" and matches, while "Loom
// Helper" does not.
bool MicNotificationBlocklist::isBlocklisted(const std::optional<QString>& bundleID,
                                             const std::optional<QString>& appName) const {
    if (bundleID) {
        const QString id = bundleID->trimmed().toLower();
        for (const QString& prefix : blockedBundleIDPrefixes()) {
            if (id.startsWith(prefix.toLower()))
                return true;
        }
    }
    // Reached also when an id was given but matched no prefix, so the name can still block an app
    // whose id is not listed.
    if (!appName)
        return false;
    return blockedAppNames().contains(appName->trimmed().toLower());
}

}  // namespace tessarine
