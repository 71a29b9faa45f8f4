/*
 * Checks values that AppState works out or takes over from elsewhere: the transcript text, the
 * input level, whether a page is being saved, and the status line. Each test builds its own
 * AppState, so no state object carries over, but the progress test goes through the shared
 * NotificationHub instance and spins the event loop before it reads the result.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "foundation/NotificationHub.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "shared/LiveTranscript.h"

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

TEST(AppStateValues, InputLevelIsTheLouderSide) {
    AppState state;
    // The larger side wins: 0.5 and 0.3 give 0.5, where a sum would give 0.8.
    state.setSystemLevel(0.5f);
    state.setMicLevel(0.3f);
    EXPECT_FLOAT_EQ(state.inputLevel(), 0.5f);
}

// The page of the recording that follows is not the one whose meeting is still being saved.
TEST(AppStateValues, ANewPageIsNotTheOneBeingSaved) {
    AppState state;
    LiveRecordingForPage page(state);
    QSignalSpy changed(&page, &LiveRecording::savingCurrentPageChanged);
    const QUuid saving = state.pageToken();
    state.pipeline().insertSavingPageToken(saving);
    EXPECT_TRUE(page.isSavingCurrentPage());
    state.renewPageToken();
    EXPECT_FALSE(page.isSavingCurrentPage());
    // One change when the token is inserted (false to true), one when the page token is renewed
    // (true to false).
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(state.pipeline().savingPageTokens().contains(saving));
}

TEST(AppStateValues, PrivateModeProgressBecomesTheStatusLine) {
    AppState state;
    NotificationHub::instance().post(Notifications::localAIProgress,
                                     {{"message", "Reading the transcript…"}});
    testing::spin(10);
    EXPECT_EQ(state.statusMessage(), u"Reading the transcript…");
    // A message that is not a string and a post without one both leave the earlier line standing.
    NotificationHub::instance().post(Notifications::localAIProgress, {{"message", 42}});
    NotificationHub::instance().post(Notifications::localAIProgress, {});
    testing::spin(10);
    EXPECT_EQ(state.statusMessage(), u"Reading the transcript…");
}

}  // namespace
}  // namespace tessarine
