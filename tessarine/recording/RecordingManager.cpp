#include "recording/RecordingManager.h"

#include <atomic>

namespace tessarine {

namespace {
std::atomic<int> startedSinceLaunch{0};
}  // namespace

QString RecordingManager::caseName(RecordingSource source) {
    switch (source) {
    case RecordingSource::MicActivated: return QStringLiteral("micActivated");
    case RecordingSource::Manual: return QStringLiteral("manual");
    case RecordingSource::CalendarPrompt: return QStringLiteral("calendarPrompt");
    }
    return {};
}

QString RecordingManager::analyticsValue(RecordingSource source) {
    switch (source) {
    case RecordingSource::MicActivated: return QStringLiteral("mic_activated");
    case RecordingSource::Manual: return QStringLiteral("manual");
    case RecordingSource::CalendarPrompt: return QStringLiteral("calendar_prompt");
    }
    return {};
}

RecordingManager::RecordingManager(std::shared_ptr<Summarizer> summarizer, QObject* parent)
    : QObject(parent), summarizer_(std::move(summarizer)) {}

RecordingManager::~RecordingManager() = default;

std::optional<QString> RecordingManager::calendarTitle() const {
    if (!calendarContext_) return std::nullopt;
    return calendarContext_->title;
}

int RecordingManager::recordingsSinceLaunch() { return startedSinceLaunch.load(); }

}  // namespace tessarine
