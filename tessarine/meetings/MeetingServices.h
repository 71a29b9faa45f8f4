#pragma once

// What the meeting store uses of other subsystems, as one set of replaceable operations. The
// analysis kickoffs whose wire format is fixed (insights, chapter analysis, practice scenarios,
// voice moments and voice analysis) default to the hosted backend's edge functions; the rest
// (demo content, the on-device insights generator, the notes-app importer, the audio clipper)
// belong to subsystems that plug themselves in, and until they do the store is told plainly
// that the operation is not available.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <optional>
#include <utility>

#include "analysis/InsightsService.h"
#include "analysis/MeetingAnalysis.h"
#include "analysis/MeetingAnalysisService.h"
#include "foundation/Error.h"
#include "meetings/Meeting.h"

namespace tessarine {

class BackendClient;

// The people store's persons, handed to an insights kickoff, which tells the backend about those
// who took part.
using KnownPeople = QList<DetectedPerson>;

enum class MeetingServiceErrorKind {
    NotAuthenticated,
    NoTranscript,
    Network,
    Decoding,
    Server,
    NoMoments,
    Clipping,
    Unavailable,  // the subsystem that provides the operation is not part of this build
};
using MeetingServiceError = KindError<MeetingServiceErrorKind>;

using ChapterKickoffOutcome = MeetingAnalysisService::KickoffOutcome;

struct VoiceMoment {
    QString id;
    double startTime = 0;
    double endTime = 0;
    QString title;
    QString rationale;
    QString transcriptExcerpt;

    // The start clamped to at least 0, the end to at most the start plus 30 seconds.
    std::pair<double, double> clipRange() const;
    static std::optional<VoiceMoment> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

struct VoiceClip {
    QString momentId;
    QString audioBase64;
    QString mimeType;
};

// Which meetings of the notes application an import brought, fixed or found twice.
struct GranolaImportResult {
    QList<Meeting> imported;
    QList<Meeting> repaired;
    QList<Meeting> removedDuplicates;
    int skippedExisting = 0;
    int failed = 0;
};

struct MeetingStoreServices {
    // InsightsService: "meeting-analyze-insights" in its async mode.
    std::function<QCoro::Task<>(Meeting, KnownPeople, std::optional<JobInsightsContext>)>
        startInsights;
    // MeetingAnalysisService: "meeting-analyze-chapters" with {"meetingId"}.
    std::function<QCoro::Task<ChapterKickoffOutcome>(Meeting)> startChapterAnalysis;
    // MeetingAnalysisService: its practice form, for the document that ran at the given time.
    std::function<QCoro::Task<QList<MeetingAnalysis::PracticeScenario>>(QUuid, QString)>
        requestPracticeScenarios;
    // "voice-moments-select": at most 5 moments.
    std::function<QCoro::Task<QList<VoiceMoment>>(Meeting)> selectVoiceMoments;
    // "voice-analyze" in its async mode.
    std::function<QCoro::Task<>(Meeting, QList<VoiceMoment>, QList<VoiceClip>)> analyzeVoiceMoments;
    // Cuts [start, end) seconds of a recording into 16 kHz WAV bytes; throws. Runs off the
    // main thread.
    std::function<QByteArray(QString, double, double)> clipAudio;
    // Starts the voice-moments analysis of a meeting whose analysis document just loaded.
    std::function<void(QUuid)> startVoiceMoments;

    // The seeded demo meetings, shown in every listing, and the download of their recordings.
    std::function<QList<Meeting>()> demoMeetings;
    std::function<QCoro::Task<>()> ensureDemoAudio;

    // Private mode: the user's context text and the insights document made on this machine.
    std::function<QCoro::Task<QString>()> userContext;
    std::function<QCoro::Task<QJsonObject>(Meeting, KnownPeople, std::optional<JobInsightsContext>,
                                           QString)>
        generateLocalInsights;

    // The notes-application importer: given the existing Granola meetings and a progress sink.
    std::function<QCoro::Task<GranolaImportResult>(QList<Meeting>, std::function<void(QString)>)>
        importGranola;
    std::function<bool()> hasLegacyImportList;
    std::function<void(QList<Meeting>)> discardLegacyImports;

    // Edge-function defaults on `client`, everything else unavailable or empty.
    static MeetingStoreServices withBackend(BackendClient* client);
};

}  // namespace tessarine
