#pragma once

// The application's side of the backend's chapter analysis, both through the edge function
// "meeting-analyze-chapters": starting the analysis of one meeting (the backend writes the document
// into the meeting's row later, where the meeting store polls for it) and asking for practice
// scenarios drawn from an analysed meeting. Stateless; failures are InsightsError values, and
// PracticeError for the two conditions of practice requests.

#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include "shared/AnalysisKickoffs.h"
#include "shared/InsightsError.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine {

class BackendClient;
struct Meeting;

class MeetingAnalysisService {
public:
    using KickoffOutcome = ChapterKickoffOutcome;

    using PracticeErrorKind = PracticeScenariosErrorKind;
    using PracticeError = PracticeScenariosError;

    // Practice replies wait for the scenarios to be written; tests shorten it.
    double practiceTimeoutSeconds = 150;

    explicit MeetingAnalysisService(BackendClient& client) : client_(&client) {}
    // On the application's one backend client.
    static MeetingAnalysisService& shared();

    // Signed in and a transcript (plain or timed) first; a running analysis (409) is no error.
    QCoro::Task<KickoffOutcome> startAnalysis(Meeting meeting);
    // For the document whose "ran_at" the caller holds; the scenarios in the reply's order.
    QCoro::Task<QList<MeetingAnalysis::PracticeScenario>> requestPracticeScenarios(QUuid meetingId,
                                                                                   QString ranAt);

private:
    BackendClient* client_;
};

}  // namespace tessarine
