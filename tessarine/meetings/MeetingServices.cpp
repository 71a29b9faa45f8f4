#include "meetings/MeetingServices.h"

#include "shared/DemoData.h"

#include "backend/BackendClient.h"
#include "voice/AudioClipper.h"
#include "voice/VoiceClipEncoder.h"
#include "voice/VoiceFeatureExtractor.h"
#include "voice/VoiceMomentsService.h"

namespace tessarine {

namespace {

MeetingServiceError unavailable(const QString& what) {
    return MeetingServiceError(MeetingServiceErrorKind::Unavailable,
                               what + QStringLiteral(" is not available yet."));
}

// The recordings read once: the measurement keeps the microphone's samples, and the chapter
// clips are cut from them.
VoiceMomentsMeasured measureAndEncode(VoiceMomentsInput in) {
    VoiceFeatureExtractor::Result measured = VoiceFeatureExtractor::extract(
        in.micPath, VoiceFeatureExtractor::systemTrackURL(in.recordingName), in.mixedPath, in.turns,
        in.duration, in.systemOffset);
    VoiceClipEncoder::Output clips =
        VoiceClipEncoder::encodeChapterClips(measured.micSamples, in.chapters, in.turns);
    VoiceMomentsMeasured out;
    out.payload = std::make_shared<const VoiceMomentsPayload>(
        VoiceMomentsPayload{std::move(measured.measurements), std::move(clips.clips)});
    out.droppedChapters = QList<qint64>(clips.droppedChapters.begin(), clips.droppedChapters.end());
    return out;
}

}  // namespace

MeetingStoreServices MeetingStoreServices::withBackend(BackendClient* client) {
    MeetingStoreServices s;
    auto insights = std::make_shared<InsightsService>(*client);
    s.startInsights = [insights](Meeting m, KnownPeople p, std::optional<JobInsightsContext> j) {
        return insights->startInsights(std::move(m), std::move(p), std::move(j));
    };
    // One service object per store set-up, kept alive by the operations that use it.
    auto chapters = std::make_shared<MeetingAnalysisService>(*client);
    s.startChapterAnalysis = [chapters](Meeting m) {
        return chapters->startAnalysis(std::move(m));
    };
    s.requestPracticeScenarios = [chapters](QUuid id, QString ranAt) {
        return chapters->requestPracticeScenarios(id, std::move(ranAt));
    };
    auto moments = std::make_shared<VoiceAnalysisService>(*client);
    s.selectVoiceMoments = [moments](QUuid id) { return moments->selectMoments(id); };
    s.analyzeSelectedMoments = [moments](QUuid id, QList<VoiceMoment> selected,
                                         QList<VoiceAnalysisService::Clip> clips) {
        return moments->analyzeMoments(id, std::move(selected), std::move(clips));
    };
    s.clipAudio = AudioClipper::clip;
    s.measureVoiceMoments = measureAndEncode;
    auto voiceMoments = std::make_shared<VoiceMomentsService>(*client);
    s.startVoiceMomentsAnalysis = [voiceMoments](
                                      QUuid id, std::optional<QString> ranAt,
                                      std::shared_ptr<const VoiceMomentsPayload> payload) {
        return voiceMoments->analyze(id, std::move(ranAt), std::move(payload));
    };
    s.demoMeetings = [] { return DemoData::meetings(); };
    s.ensureDemoAudio = [] { return DemoData::downloadDemoAudio(); };
    s.userContext = []() -> QCoro::Task<QString> { co_return QString(); };
    s.generateLocalInsights = [](Meeting, KnownPeople, std::optional<JobInsightsContext>,
                                 QString) -> QCoro::Task<QJsonObject> {
        throw unavailable(QStringLiteral("On-device insights"));
        co_return QJsonObject();
    };
    s.importGranola = [](QList<Meeting>,
                         std::function<void(QString)>) -> QCoro::Task<GranolaImportResult> {
        throw unavailable(QStringLiteral("The Granola import"));
        co_return GranolaImportResult();
    };
    s.hasLegacyImportList = [] { return false; };
    s.discardLegacyImports = [](QList<Meeting>) {};
    return s;
}

MeetingStoreServices& MeetingStoreServices::withoutDemoContent() {
    demoMeetings = [] { return QList<Meeting>(); };
    ensureDemoAudio = []() -> QCoro::Task<> { co_return; };
    return *this;
}

}  // namespace tessarine
