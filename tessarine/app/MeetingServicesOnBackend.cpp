/*
 * Fills the meeting store's table of operations with functions that call the analysis and voice
 * services on the given client or run local audio and demo code. For voice moments,
 * measureVoiceMoments turns the recordings into a payload, which startVoiceMomentsAnalysis accepts
 * in the same shared form.
 */
#include "app/MeetingServicesOnBackend.h"

#include "analysis/InsightsService.h"
#include "analysis/MeetingAnalysisService.h"
#include "backend/BackendClient.h"
#include "shared/DemoData.h"
#include "voice/AudioClipper.h"
#include "voice/VoiceAnalysisService.h"
#include "voice/VoiceClipEncoder.h"
#include "voice/VoiceFeatureExtractor.h"
#include "voice/VoiceMomentsService.h"

namespace tessarine {

namespace {

// The recordings read once: the measurement keeps the microphone's samples, and the chapter
// clips are cut from them.
VoiceMomentsMeasured measureAndEncode(VoiceMomentsInput in) {
    VoiceFeatureExtractor::Result measured = VoiceFeatureExtractor::extract(
        in.micPath, VoiceFeatureExtractor::systemTrackURL(in.recordingName), in.mixedPath, in.turns,
        in.duration, in.systemOffset);
    VoiceClipEncoder::Output clips =
        VoiceClipEncoder::encodeChapterClips(measured.micSamples, in.chapters, in.turns);
    VoiceMomentsMeasured out;
    // The encoder has read the samples by now, so the results can be moved out; do not read the
    // moved fields afterwards. The payload is const and shared, so handing it on copies a pointer
    // and not the clips.
    out.payload = std::make_shared<const VoiceMomentsPayload>(
        VoiceMomentsPayload{std::move(measured.measurements), std::move(clips.clips)});
    // A separate field, untouched by the move of clips.clips above.
    out.droppedChapters = QList<qint64>(clips.droppedChapters.begin(), clips.droppedChapters.end());
    return out;
}

}  // namespace

MeetingStoreServices meetingServicesOnBackend(BackendClient& client) {
    // Operations not assigned below keep the value that unavailable() gave them.
    MeetingStoreServices s = MeetingStoreServices::unavailable();
    // One service object per store set-up, kept alive by the operations that use it.
    auto insights = std::make_shared<InsightsService>(client);
    s.startInsights = [insights](Meeting m, KnownPeople p, std::optional<JobInsightsContext> j) {
        return insights->startInsights(std::move(m), std::move(p), std::move(j));
    };
    // One service stands behind the next two operations, so both reach the same object, even
    // through copies of the returned struct.
    auto chapters = std::make_shared<MeetingAnalysisService>(client);
    s.startChapterAnalysis = [chapters](Meeting m) {
        return chapters->startAnalysis(std::move(m));
    };
    s.requestPracticeScenarios = [chapters](QUuid id, QString ranAt) {
        return chapters->requestPracticeScenarios(id, std::move(ranAt));
    };
    // Selecting moments and analyzing them likewise share one service.
    auto moments = std::make_shared<VoiceAnalysisService>(client);
    s.selectVoiceMoments = [moments](QUuid id) { return moments->selectMoments(id); };
    s.analyzeSelectedMoments = [moments](QUuid id, QList<VoiceMoment> selected,
                                         QList<VoiceMomentClip> clips) {
        return moments->analyzeMoments(id, std::move(selected), std::move(clips));
    };
    s.clipAudio = AudioClipper::clip;
    s.measureVoiceMoments = measureAndEncode;
    auto voiceMoments = std::make_shared<VoiceMomentsService>(client);
    s.startVoiceMomentsAnalysis = [voiceMoments](
                                      QUuid id, std::optional<QString> ranAt,
                                      std::shared_ptr<const VoiceMomentsPayload> payload) {
        return voiceMoments->analyze(id, std::move(ranAt), std::move(payload));
    };
    s.demoMeetings = [] { return DemoData::meetings(); };
    s.ensureDemoAudio = [] { return DemoData::downloadDemoAudio(); };
    return s;
}

}  // namespace tessarine
