/*
 * Builds the recorder and answers its small questions: the texts for a recording source, the
 * process-wide start count and launch time, and which permissions object and backend to use. An
 * override set on the instance wins over the application's shared one at each call. The
 * constructor joins the level relay to the two level callbacks, so the capture code publishes
 * levels to the relay and holds no pointer to the manager for them.
 */
#include "recording/RecordingManager.h"

#include <chrono>

#include "backend/SupabaseConfig.h"
#include "recording/CaptureBuffers.h"
#include "recording/PermissionsManager.h"

namespace tessarine {

namespace {
// A steady clock, so setting the computer's time doesn't distort the intervals measured from
// launch.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Read when the library starts, which is when the application does.
const double launchedAt = monotonicSeconds();
}  // namespace

QString RecordingManager::caseName(RecordingSource source) {
    switch (source) {
        case RecordingSource::MicActivated:
            return QStringLiteral("micActivated");
        case RecordingSource::Manual:
            return QStringLiteral("manual");
        case RecordingSource::CalendarPrompt:
            return QStringLiteral("calendarPrompt");
    }
    // Reached only with a value outside the enumeration; without a default label, a compiler can
    // warn when a source is added.
    return {};
}

QString RecordingManager::analyticsValue(RecordingSource source) {
    switch (source) {
        case RecordingSource::MicActivated:
            return QStringLiteral("mic_activated");
        case RecordingSource::Manual:
            return QStringLiteral("manual");
        case RecordingSource::CalendarPrompt:
            return QStringLiteral("calendar_prompt");
    }
    return {};
}

RecordingManager::RecordingManager(std::shared_ptr<Summarizer> summarizer, QObject* parent)
    : QObject(parent),
      summarizer_(std::move(summarizer)),
      // Released on its own thread, whichever thread lets go of it last.
      levels_(new LevelRelay(), [](LevelRelay* relay) { relay->deleteLater(); }) {
    // The callback is looked up at each delivery, so it may be set or replaced after construction.
    levels_->deliverMic = [this](float level) {
        if (onMicLevelUpdate)
            onMicLevelUpdate(level);
    };
    levels_->deliverSystem = [this](float level) {
        if (onSystemLevelUpdate)
            onSystemLevelUpdate(level);
    };
}

RecordingManager::~RecordingManager() = default;

std::optional<QString> RecordingManager::calendarTitle() const {
    if (!calendarContext_)
        return std::nullopt;
    return calendarContext_->title;
}

int& RecordingManager::startedSinceLaunchCounter() {
    // Handed out by reference: the start code increments it in place.
    static int count = 0;
    return count;
}

int RecordingManager::recordingsSinceLaunch() {
    return startedSinceLaunchCounter();
}

double RecordingManager::launchUptime() {
    return launchedAt;
}

PermissionsManager& RecordingManager::permissions() {
    return permissionsOverride ? *permissionsOverride : PermissionsManager::shared();
}

BackendClient& RecordingManager::backend() {
    return backendOverride ? *backendOverride : SupabaseConfig::client();
}

}  // namespace tessarine

#include "moc_RecordingManager.cpp"
