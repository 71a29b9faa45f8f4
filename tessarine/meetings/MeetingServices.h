#pragma once

// What the meeting store uses of other subsystems, as one set of replaceable operations. The
// store holds none of those subsystems: the application builds the set over them and hands it
// in (the analysis kickoffs on the hosted backend's edge functions, the voice work on this
// machine on the voice subsystem, the demo content, the on-device insights generator and the
// notes-app importer), and an operation left out tells the store plainly that it is not
// available.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/Error.h"
#include "shared/AnalysisKickoffs.h"
#include "shared/InsightsContext.h"
#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"
#include "shared/Person.h"
#include "shared/VoiceAnalysis.h"

namespace tessarine {

// The people store's persons, handed to an insights kickoff, which tells the backend about those
// who took part.
using KnownPeople = QList<DetectedPerson>;

enum class MeetingServiceErrorKind {
    NotAuthenticated,
    NoTranscript,
    Network,
    Decoding,
    Server,
    Unavailable,  // the subsystem that provides the operation is not part of this build
};
using MeetingServiceError = KindError<MeetingServiceErrorKind>;

// What the voice-moments pass measures on this machine: the meeting's recordings and what its
// chapter-analysis document says of them.
struct VoiceMomentsInput {
    QString micPath;
    std::optional<QString> recordingName;  // the mixed recording's file name; its stamp names the
                                           // other side's own track
    std::optional<QString> mixedPath;
    QList<MeetingAnalysis::Turn> turns;
    double duration = 0;
    double systemOffset = 0;  // seconds the system-audio track starts after the microphone's
    QList<MeetingAnalysis::Chapter> chapters;
};

// The measurements and chapter clips of one pass, ready to send (the voice subsystem's);
// held by pointer so that megabytes of clips travel from the worker to the request uncopied.
struct VoiceMomentsPayload;

struct VoiceMomentsMeasured {
    std::shared_ptr<const VoiceMomentsPayload> payload;
    QList<qint64> droppedChapters;  // clips left out to keep the request within its bound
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
    // The hosted insights: "meeting-analyze-insights" in its async mode.
    std::function<QCoro::Task<>(Meeting, KnownPeople, std::optional<JobInsightsContext>)>
        startInsights;
    // The chapter analysis: "meeting-analyze-chapters" with {"meetingId"}.
    std::function<QCoro::Task<ChapterKickoffOutcome>(Meeting)> startChapterAnalysis;
    // The chapter analysis's practice form, for the document that ran at the given time.
    std::function<QCoro::Task<QList<MeetingAnalysis::PracticeScenario>>(QUuid, QString)>
        requestPracticeScenarios;
    // Moment analysis: "voice-moments-select" (at most 5 moments) and
    // "voice-analyze" in its async mode.
    std::function<QCoro::Task<QList<VoiceMoment>>(QUuid)> selectVoiceMoments;
    std::function<QCoro::Task<>(QUuid, QList<VoiceMoment>, QList<VoiceMomentClip>)>
        analyzeSelectedMoments;
    // [start, end) seconds of a recording as 16 kHz WAV bytes; throws. Runs
    // off the main thread.
    std::function<QByteArray(QString, double, double)> clipAudio;
    // The voice-moments pass: the recordings measured and the chapter clips encoded
    // (synchronous and slow, run off the main thread; throws), then "voice-moments-analyze" with
    // the document version they were taken from (throws VoiceMomentsKickoffError for an old
    // document).
    std::function<VoiceMomentsMeasured(VoiceMomentsInput)> measureVoiceMoments;
    std::function<QCoro::Task<>(QUuid, std::optional<QString>,
                                std::shared_ptr<const VoiceMomentsPayload>)>
        startVoiceMomentsAnalysis;

    // The seeded demo meetings, shown in every listing, and the download of their recordings.
    std::function<QList<Meeting>()> demoMeetings;
    std::function<QCoro::Task<>()> ensureDemoAudio;
    // No demo meetings and no download of their recordings.
    MeetingStoreServices& withoutDemoContent();
    // Every operation not available, no demo content, an empty user context and no legacy
    // import list: what the application fills in.
    static MeetingStoreServices unavailable();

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
};

}  // namespace tessarine
