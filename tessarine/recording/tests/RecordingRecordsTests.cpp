/*
 * Checks the small values of the recording code without capturing sound. Error texts are compared
 * word for word, since users and other tests see them. The hand-off is copied and its source then
 * changed, the error box is given two errors, and the recording sources are read as names. The
 * last test builds a manager without starting it and looks at its idle state.
 */
#include <gtest/gtest.h>

#include "recording/RecordingErrors.h"
#include "recording/RecordingHandoff.h"
#include "recording/RecordingManager.h"
#include "shared/ProcessingStages.h"

using namespace tessarine;

TEST(RecordingRecords, ErrorTexts) {
    EXPECT_EQ(RecordingError::microphonePermissionDenied().description(),
              "Microphone permission not granted.");
    EXPECT_EQ(RecordingError::systemAudioPermissionDenied().description(),
              "System audio recording permission not granted.");
    EXPECT_EQ(RecordingError::microphonePermissionDenied(),
              RecordingError(RecordingErrorKind::MicrophonePermissionDenied));

    struct Case {
        const char* stage;
        double seconds;
        const char* text;
    };
    // Fractions of a second are cut off, not rounded: 29.99 reads as 29 and 20.7 as 20.
    for (const Case& c :
         {Case{"Audio finalization", 30, "Audio finalization timed out after 30 seconds."},
          Case{"Audio finalization", 29.99, "Audio finalization timed out after 29 seconds."},
          Case{"Title generation", 20.7, "Title generation timed out after 20 seconds."}}) {
        EXPECT_EQ(RecordingProcessingTimeoutError(c.stage, c.seconds).description(), c.text);
    }
}

TEST(RecordingRecords, HandoffIsAValue) {
    RecordingHandoff empty;
    EXPECT_FALSE(empty.pageToken);
    EXPECT_TRUE(empty.notes.isEmpty() && empty.title.isEmpty());
    EXPECT_TRUE(empty.manualPersonEmails.isEmpty() && empty.removedAttendees.isEmpty());

    RecordingHandoff full(QUuid::createUuid(), "notes", "Title", {"a@x.com"}, {"b@x.com"});
    RecordingHandoff copy = full;
    full.notes = "changed";
    // Appending to the list of the source must leave the copy's list with its single address.
    full.manualPersonEmails.append("c@x.com");
    EXPECT_EQ(copy.notes, "notes");
    EXPECT_EQ(copy.manualPersonEmails, QStringList{"a@x.com"});
}

TEST(RecordingRecords, ErrorBoxKeepsTheFirstError) {
    RecordingErrorBox box;
    EXPECT_FALSE(box.error());
    // A later error is often a consequence of the first, so the second store must not replace it.
    box.store(std::make_exception_ptr(Error("first")));
    box.store(std::make_exception_ptr(Error("second")));
    EXPECT_EQ(describe(box.error()), "first");
}

TEST(RecordingRecords, SourceNames) {
    using S = RecordingManager::RecordingSource;
    EXPECT_EQ(RecordingManager::caseName(S::MicActivated), "micActivated");
    EXPECT_EQ(RecordingManager::analyticsValue(S::MicActivated), "mic_activated");
    EXPECT_EQ(RecordingManager::analyticsValue(S::CalendarPrompt), "calendar_prompt");
    EXPECT_EQ(RecordingManager::analyticsValue(S::Manual), "manual");

    // A manager that has not started anything must report neither state and have no title.
    RecordingManager manager(nullptr);
    EXPECT_FALSE(manager.isRecording() || manager.isStartingRecording());
    EXPECT_FALSE(manager.calendarTitle());
}
