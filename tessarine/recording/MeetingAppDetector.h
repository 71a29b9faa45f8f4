#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace tessarine {

// The application that is in a call: its app id (the Flatpak id, else the desktop-file id of
// its scope, else its program's name) and the name shown to the user.
struct DetectedApp {
    QString bundleID;
    QString label;
    bool operator==(const DetectedApp&) const = default;
};

// Which applications record from an input device now, and which of them is the meeting.
// Everything may be called from any thread; nothing is kept but the table of known apps.
namespace MeetingAppDetector {

struct Detected {
    DetectedApp app;
};
struct NoneActive {};
struct Unknown {};
using ActiveInputDetection = std::variant<Detected, NoneActive, Unknown>;

// The process ids of the clients recording from an input device (not a monitor, not paused),
// in the server's order; none when the server cannot be asked.
struct ProcessInputQuery {
    bool available = false;
    QList<qint64> running;
};

// One recording client as the server lists it.
struct InputClient {
    quint32 index = 0;
    bool running = false;           // on an input device and not paused
    std::optional<qint64> pid;      // none when it says no process id
    std::optional<QString> binary;  // the program name it reports
    std::optional<QString> name;    // the application name it reports
};

// What the detection reads of the system; tests replace it.
struct Environment {
    std::function<std::optional<QList<InputClient>>()> inputClients;
    std::function<qint64()> selfPid;
    std::function<std::optional<QString>()> selfAppId;
    // The application a process belongs to, none for a helper process.
    std::function<std::optional<DetectedApp>(qint64 pid, const InputClient* client)> application;
    std::function<std::optional<qint64>(qint64 pid)> parentPid;
    std::function<QList<std::pair<qint64, DetectedApp>>()> runningApplications;
    std::function<std::optional<std::pair<qint64, DetectedApp>>()> frontmostApplication;

    static Environment system();
};
Environment& environment();

struct KnownApp {
    int tier;
    QString bundleID;
    QString label;
};
const QList<KnownApp>& knownMeetingApps();
QString tierName(int tier);

// The label of an app id: an exact key of the table, else a key followed by ".".
std::optional<QString> displayName(const QString& bundleID);

std::optional<QList<quint32>> processObjectList();
ProcessInputQuery queryProcessesRunningInput();
ActiveInputDetection detectActiveInput();
// The meeting app, from the recording clients, else guessed from the running and frontmost
// applications when the clients cannot tell.
std::optional<DetectedApp> detect();
ActiveInputDetection detectCoreAudioOnly();

}  // namespace MeetingAppDetector

// The apps whose use of the microphone never leads to a meeting prompt: dictation, screen
// recording, audio editing, voice assistants and games.
class MicNotificationBlocklist {
public:
    static const MicNotificationBlocklist& shared();
    // App-id prefixes match without regard to case or surrounding blanks; names as whole texts.
    bool isBlocklisted(const std::optional<QString>& bundleID,
                       const std::optional<QString>& appName) const;
    static const QStringList& blockedBundleIDPrefixes();
    static const QStringList& blockedAppNames();
};

}  // namespace tessarine
