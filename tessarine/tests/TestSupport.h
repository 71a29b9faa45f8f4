#pragma once

// What the application's tests share: a Qt application for the whole test program (see
// TestSupport.cpp's main), driving coroutines to completion, temporary data roots, and the
// folder where screenshots are kept for people to look at.

#include <QCoroTask>
#include <QDBusConnection>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/RecordingAnalyticsClient.h"

class QAbstractItemModel;

namespace tessarine::testing {

namespace detail {
template <typename T, typename V>
QCoro::Task<> driveTask(QCoro::Task<T> task, QEventLoop* loop, bool* done,
                        std::exception_ptr* error, V* value) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            *value = true;
        } else {
            *value = co_await task;
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
}  // namespace detail

// Runs the event loop until `task` finishes (or `timeoutMs` passes, which throws) and returns
// its value or rethrows its error. Tests only: the application never blocks on a task.
template <typename T>
T awaitTask(QCoro::Task<T>&& task, int timeoutMs = 20000) {
    // Shared with the driver, which may outlive this call when the task overruns.
    struct State {
        QEventLoop loop;
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    static std::vector<std::shared_ptr<State>> overrun;
    auto state = std::make_shared<State>();
    auto driver = detail::driveTask<T>(std::move(task), &state->loop, &state->done, &state->error,
                                       &state->value);
    if (!state->done) {
        QTimer::singleShot(timeoutMs, &state->loop, [l = &state->loop] { l->exit(1); });
        state->loop.exec();
    }
    if (!state->done) {
        overrun.push_back(state);  // the driver still points into it
        throw std::runtime_error("task did not finish in time");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Spins the event loop for `ms` milliseconds.
void spin(int ms);

// Spins the event loop until `done` holds; adds a test failure and returns false after
// `timeoutMs`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// A process's resident memory in megabytes as the kernel counts it, this process's without a
// pid; -1 when it cannot be read.
double residentMegabytes(qint64 pid = 0);
// One of the memory figures of /proc/PID/status ("VmRSS", "RssAnon", "RssFile", ...) in
// megabytes, this process's without a pid; -1 when it cannot be read.
double statusMegabytes(const QByteArray& field, qint64 pid = 0);

// Holds `model` to the item-model contract (QAbstractItemModelTester) from now until the model
// goes: its rows now and every change it signals later are checked, and a breach ends the test
// program with the tester's message.
void checkModel(QAbstractItemModel* model);

// A D-Bus session bus of the test's own (dbus-daemon), which starts no service on demand: what
// answers on it is what the test puts there. Stopped when it goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool isRunning() const { return !address_.isEmpty(); }
    QString address() const { return address_; }
    // A connection of its own to the bus, under `name` (one name, one connection).
    QDBusConnection connect(const QString& name) const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    mutable QStringList connections_;
};

// Points the data root and configuration folder at a fresh temporary folder for its lifetime, and
// the speech library's own data folder (XDG_DATA_HOME, where a Download puts the voice-activity
// set) there too: the tests of one run share a home, and a set one of them fetched would change
// how every later recording in that home is captioned.
class TempDataRoot {
public:
    TempDataRoot();
    ~TempDataRoot();
    TempDataRoot(const TempDataRoot&) = delete;
    TempDataRoot& operator=(const TempDataRoot&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray dataHome_;
    bool hadDataHome_ = false;
};

// A file system of its own (a tmpfs of `size`, "256k", "8m") mounted over `folder`, whose
// earlier contents it hides until it goes. Mounting needs root: without it `mounted()` is false
// and the test skips. `fill()` takes every free byte with a file of its own ("filler"),
// `makeRoom()` gives them back.
class SmallDisk {
public:
    SmallDisk(const QString& folder, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    void fill();
    void makeRoom();

private:
    QString folder_;
    bool mounted_ = false;
};

// For a fixture whose code under test reports analytics: from startRecordingAnalytics to
// stopRecordingAnalytics, `analytics` is the shared client and analytics is set up afresh.
class AnalyticsRecording {
protected:
    void startRecordingAnalytics();
    void stopRecordingAnalytics();
    // Captured events of one name.
    size_t eventCount(const QString& event) const { return analytics->events(event).size(); }

    std::shared_ptr<RecordingAnalyticsClient> analytics;
};

// Every report the crash reporter kept so far (one JSON object each), oldest first.
std::vector<QJsonObject> crashReports();
// The formatted messages, or the exceptions' values, of those reports.
QStringList crashReportTexts();

// A QML warning or error is a fault of the screen that logs it (a colour bound to nothing draws
// a blank button), so every test program fails the test during which Qt logs one, and a test of
// the executable fails on those in its output. These are the lines of `output` that count: a
// value that could not be assigned, a script's TypeError or ReferenceError, a binding loop, or
// any other warning that names a line of a .qml file. None is excused.
QStringList qmlWarningsIn(const QString& output);

// build/test-output/<area>, created; screenshots and other artefacts for people to look at.
QString outputDir(const QString& area);

// `count` meetings of this machine's own archive, saved in their files: "Local 0", "Local 1",
// ..., meeting i created (and last updated) at `createdAt(i)`.
void saveLocalMeetings(int count, const std::function<QDateTime(int)>& createdAt);

}  // namespace tessarine::testing
