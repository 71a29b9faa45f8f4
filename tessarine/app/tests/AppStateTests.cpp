#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport.h"
#include "app/AppState.h"
#include "foundation/NotificationHub.h"
#include "shared/LiveTranscript.h"
#include "shared/Meeting.h"

namespace tessarine {
namespace {

using Speaker = TranscriptSegment::Speaker;

TEST(AppStateValues, TheLiveTranscriptTextNamesEachLinesSide) {
    AppState state;
    state.setLiveTranscript({{u"Me-0"_qs, Speaker::Me, u"hello"_qs, 1.0, false, 0.2},
                             {u"Them-0"_qs, Speaker::Them, u"hi"_qs, 2.5, false, 0.2}});
    EXPECT_EQ(state.liveTranscriptText(), u"Me: hello\nThem: hi");
    state.setLiveTranscript({});
    EXPECT_EQ(state.liveTranscriptText(), u"");
}

TEST(AppStateValues, InputLevelIsTheLouderSideAndPhasesFollowTheStatus) {
    AppState state;
    state.setSystemLevel(0.5f);
    state.setMicLevel(0.3f);
    EXPECT_FLOAT_EQ(state.inputLevel(), 0.5f);

    const std::vector<std::pair<const char*, int>> phases{
        {"", 0},
        {"Transcribing…", 0},
        {"Ready", 1},
        {"ready now", 0},
        {"Finalizing audio…", 1},
        {"Recording saved", 1},
        {"Saving recording…", 1},
        {"Keeping transcript…", 1},
        {"Saving meeting…", 2},
        {"SAVING MEETING and finalizing", 2},
    };
    for (const auto& [status, phase] : phases) {
        state.setStatusMessage(QString::fromUtf8(status));
        EXPECT_EQ(state.processingPhase(), phase) << status;
    }
    EXPECT_EQ(AppState::processingPhaseLabels().value(2), u"Saving the meeting");
}

TEST(AppStateValues, ANewPageIsNotTheOneBeingSaved) {
    AppState state;
    const QUuid saving = state.pageToken();
    state.insertSavingPageToken(saving);
    EXPECT_TRUE(state.isSavingCurrentPage());
    state.renewPageToken();
    EXPECT_FALSE(state.isSavingCurrentPage());
    EXPECT_TRUE(state.savingPageTokens().contains(saving));
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

TEST(AppStateProcessing, PrivateModeProgressBecomesTheStatusLine) {
    AppState state;
    NotificationHub::instance().post(Notifications::localAIProgress,
                                     {{"message", "Reading the transcript…"}});
    testing::spin(10);
    EXPECT_EQ(state.statusMessage(), u"Reading the transcript…");
    NotificationHub::instance().post(Notifications::localAIProgress, {{"message", 42}});
    NotificationHub::instance().post(Notifications::localAIProgress, {});
    testing::spin(10);
    EXPECT_EQ(state.statusMessage(), u"Reading the transcript…");
}

TEST(AppStateProcessing, TheCalendarContextOfASavedMeeting) {
    Meeting meeting;
    meeting.title = QStringLiteral("  ");
    meeting.attendees = QStringList{QString(), QString()};
    EXPECT_FALSE(AppState::calendarContext(meeting));
    meeting.attendees = QStringList{QString(), QStringLiteral("Ada <ada@example.com>")};
    const auto context = AppState::calendarContext(meeting);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->title, u"");
    EXPECT_EQ(context->attendees, QStringList{QStringLiteral("Ada <ada@example.com>")});
    EXPECT_EQ(context->calendarEventId, u"");
    meeting.title = QStringLiteral(" Planning \n");
    meeting.calendarEventId = QStringLiteral("evt-1");
    EXPECT_EQ(AppState::calendarContext(meeting)->title, u"Planning");
    EXPECT_EQ(AppState::calendarContext(meeting)->calendarEventId, u"evt-1");
}

TEST(AppStateProcessing, FinishedAnalysisAndTheEndOfTheWait) {
    AppState state;
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    EXPECT_FALSE(state.hasFinishedAnalysis(meeting));
    meeting.meetingAnalysis = MeetingAnalysis{};
    EXPECT_TRUE(state.hasFinishedAnalysis(meeting));
    meeting.meetingAnalysis.reset();
    meeting.analysisStatus = InsightsStatus::Failed;
    EXPECT_TRUE(state.hasFinishedAnalysis(meeting));

    QList<QVariantMap> finished;
    QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, &state,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == Notifications::meetingAnalysisFinished)
                             finished.append(info);
                     });
    const QUuid later = QUuid::createUuid();
    state.setAnalyzingAfterSave(later);  // a second save announced its meeting meanwhile
    state.setPreparingStage(meeting.id, QStringLiteral("Building your coaching"));
    state.finishAnalysisWait(meeting, true);
    EXPECT_EQ(state.analyzingAfterSave(), later);
    EXPECT_FALSE(state.preparingStages().contains(meeting.id));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].value("meetingId").toUuid(), meeting.id);
    state.finishAnalysisWait(meeting, false);
    EXPECT_EQ(finished.size(), 1);
    Meeting second;
    second.id = later;
    state.finishAnalysisWait(second, true);
    EXPECT_FALSE(state.analyzingAfterSave());
}

}  // namespace
}  // namespace tessarine
