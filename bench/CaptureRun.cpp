// A meeting recording of both tracks through the recorder's own start for a number of seconds,
// then its capture ended: the whole-process side of the comparison with two plain recording
// clients of the same sources. It prints how many allocations the sound server's threads (on
// which every captured buffer arrives) made after the first second.
// Usage: capture_run SECONDS FOLDER
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../tessarine/recording/tests/RecordingManagerAccess.h"
#include "foundation/Paths.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> audioThreadAllocations{0};

// The client library's event threads carry the name "threaded-ml".
bool onSoundServerThread() {
    thread_local int known = -1;
    if (known < 0) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        known = std::strcmp(name, "threaded-ml") == 0;
    }
    return known == 1;
}
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed) && onSoundServerThread())
        audioThreadAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace tessarine;

namespace {
QCoro::Task<> finish(RecordingManager& manager) {
    counting = false;
    co_await RecordingManagerTestAccess::endCapture(manager);
    std::printf("allocations on the sound server's threads after the first second: %ld\n",
                audioThreadAllocations.load());
    QCoreApplication::quit();
}

QCoro::Task<> record(RecordingManager& manager, double seconds, int& status) {
    try {
        co_await manager.startRecording(RecordingManager::RecordingSource::Manual);
    } catch (...) {
    }
    if (!manager.isRecording()) {
        status = 1;
        QCoreApplication::quit();
        co_return;
    }
    QTimer::singleShot(1000, [] { counting = true; });
    QTimer::singleShot(int(seconds * 1000), &manager, [&manager] { finish(manager); });
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS FOLDER\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    Paths::setDataRootOverride(QString::fromLocal8Bit(argv[2]));
    RecordingManager manager(nullptr);
    manager.fetchCalendarEvents = []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
    manager.onRecordingStartFailed = [](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    };
    int status = 0;
    QTimer::singleShot(0, [&] { record(manager, seconds, status); });
    app.exec();
    return status;
}
