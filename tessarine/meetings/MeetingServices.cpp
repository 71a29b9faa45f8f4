/*
 * Builds the default set of operations in which each piece of real work reports that it is
 * unavailable, so that the application can replace only the operations it provides. The operations
 * for work throw a MeetingServiceError of kind Unavailable, while the few that supply content or
 * answer a question return empty values, so a listing still runs with nothing filled in.
 */
#include "meetings/MeetingServices.h"

namespace tessarine {

namespace {

MeetingServiceError notAvailable(const QString& what) {
    return MeetingServiceError(MeetingServiceErrorKind::Unavailable,
                               what + QStringLiteral(" is not available yet."));
}

}  // namespace

MeetingStoreServices MeetingStoreServices::unavailable() {
    MeetingStoreServices s;
    // The co_return after the throw is not reached, but it makes the lambda a coroutine: the error
    // is stored in the task and rethrown where the task is awaited. Without it the call itself
    // would throw.
    s.startInsights = [](Meeting, KnownPeople, std::optional<JobInsightsContext>) -> QCoro::Task<> {
        throw notAvailable(QStringLiteral("The insights analysis"));
        co_return;
    };
    s.startChapterAnalysis = [](Meeting) -> QCoro::Task<ChapterKickoffOutcome> {
        throw notAvailable(QStringLiteral("The chapter analysis"));
        co_return ChapterKickoffOutcome::Started;
    };
    s.requestPracticeScenarios =
        [](QUuid, QString) -> QCoro::Task<QList<MeetingAnalysis::PracticeScenario>> {
        throw notAvailable(QStringLiteral("Practice from a meeting"));
        co_return {};
    };
    s.selectVoiceMoments = [](QUuid) -> QCoro::Task<QList<VoiceMoment>> {
        throw notAvailable(QStringLiteral("The voice analysis"));
        co_return {};
    };
    s.analyzeSelectedMoments = [](QUuid, QList<VoiceMoment>,
                                  QList<VoiceMomentClip>) -> QCoro::Task<> {
        throw notAvailable(QStringLiteral("The voice analysis"));
        co_return;
    };
    // This one is a plain function, as is measureVoiceMoments below, so the error leaves the call
    // directly and the caller must catch around the call.
    s.clipAudio = [](QString, double, double) -> QByteArray {
        throw notAvailable(QStringLiteral("Cutting audio clips"));
    };
    s.measureVoiceMoments = [](VoiceMomentsInput) -> VoiceMomentsMeasured {
        throw notAvailable(QStringLiteral("Measuring the voice"));
    };
    s.startVoiceMomentsAnalysis = [](QUuid, std::optional<QString>,
                                     std::shared_ptr<const VoiceMomentsPayload>) -> QCoro::Task<> {
        throw notAvailable(QStringLiteral("The voice analysis"));
        co_return;
    };
    s.withoutDemoContent();
    s.userContext = []() -> QCoro::Task<QString> { co_return QString(); };
    s.generateLocalInsights = [](Meeting, KnownPeople, std::optional<JobInsightsContext>,
                                 QString) -> QCoro::Task<QJsonObject> {
        throw notAvailable(QStringLiteral("On-device insights"));
        co_return QJsonObject();
    };
    s.importGranola = [](QList<Meeting>,
                         std::function<void(QString)>) -> QCoro::Task<GranolaImportResult> {
        throw notAvailable(QStringLiteral("The Granola import"));
        co_return GranolaImportResult();
    };
    s.hasLegacyImportList = [] { return false; };
    s.discardLegacyImports = [](QList<Meeting>) {};
    return s;
}

// Returns the same object so that the call can be chained; the other operations stay as set.
MeetingStoreServices& MeetingStoreServices::withoutDemoContent() {
    demoMeetings = [] { return QList<Meeting>(); };
    ensureDemoAudio = []() -> QCoro::Task<> { co_return; };
    return *this;
}

}  // namespace tessarine
