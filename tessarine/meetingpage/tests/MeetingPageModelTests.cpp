// The meeting page's model over real stores signed in to the local backend: the layout choice,
// the chaptered identity, card presence, the chapter-analysis entry, saving edits, switching
// meetings, deleting, and the practice-scene prompt.

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "MeetingPageFixture.h"
#include "app/AppState.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "jobs/JobsStore.h"
#include "meetingpage/MeetingDeletionAlert.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/PracticeScenePrompt.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/MeetingStore.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;
using Layout = MeetingPageModel::Layout;
using Entry = MeetingPageModel::ChapterEntry;

// A document without schema_version counts as legacy. Its chapters are empty, yet it is enough for
// the chaptered page, and ran_at ends up in the page's identity.
QJsonObject legacyDocument() {
    return {{"ran_at", "2026-01-01T10:00:00Z"}, {"meeting_id", "m1"}, {"chapters", QJsonArray()}};
}

TEST_F(MeetingPageTest, ChoosesTheLayoutFromTheStoreInItsOrder) {
    const QUuid classic = seed();
    const QUuid chaptered =
        seed({{"meeting_analysis", legacyDocument()}, {"analysis_status", "ready"}});
    const QUuid newSchema =
        seed({{"meeting_analysis", QJsonObject{{"schema_version", 2}, {"chapters", QJsonArray()}}},
              {"analysis_status", "ready"}});
    const QUuid loading = seed({{"analysis_status", "ready"}});
    // Five words, far below the 150 needed for coaching, with no analysis status set.
    const QUuid tooShort = seed({{"transcript", "just a few words here"}});
    load();
    AppState state;
    ProcessingForMeetingPage processing(state);
    page->setProcessing(&processing);
    // A stage published for a chaptered meeting does not hide its chaptered page.
    state.pipeline().setPreparingStage(chaptered, QStringLiteral("Building your coaching"));

    // These cases only select the meeting and never call appeared(), so no document is fetched
    // along the way. That is why the chaptered meeting still reads as Loading here although its
    // row has a document.
    const struct {
        const char* what;
        QUuid id;
        Layout layout;
    } cases[] = {
        {"plain meeting", classic, Layout::Classic},
        {"ready analysis whose document is not loaded yet", chaptered, Layout::Loading},
        {"ready analysis without a document", loading, Layout::Loading},
        {"too short to coach", tooShort, Layout::Unanalyzable},
        {"not in the list", QUuid::createUuid(), Layout::Empty},
    };
    for (const auto& c : cases) {
        page->setMeetingId(json::uuidString(c.id));
        EXPECT_EQ(page->layout(), c.layout) << c.what;
    }
    // On screen the page fetches the document: a legacy one shows the chaptered page (even with
    // a stage published), a schema-2 one never does.
    show(chaptered);
    // The document is fetched asynchronously, so the layout moves from Loading to Chaptered some
    // time after show() returns.
    EXPECT_TRUE(waitFor([&] { return page->layout() == Layout::Chaptered; }));
    EXPECT_EQ(page->chapteredIdentity(), json::uuidString(chaptered) + "2026-01-01T10:00:00Z");
    // The page is still on screen, so selecting another meeting is enough to fetch its document.
    // The layout is read after the document has arrived, because a ready meeting without one would
    // be Loading.
    page->setMeetingId(json::uuidString(newSchema));
    EXPECT_TRUE(waitFor([&] { return store->meeting(newSchema)->meetingAnalysis.has_value(); }));
    EXPECT_EQ(page->layout(), Layout::Classic);

    // Keeping the unanalyzable meeting falls through to the classic column for good.
    page->setMeetingId(json::uuidString(tooShort));
    page->chaptered()->keepMeeting();
    EXPECT_EQ(page->layout(), Layout::Classic);

    // With the chaptered page switched off every chaptered case is off.
    UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
    page->setMeetingId(json::uuidString(chaptered));
    // The stage published at the start was hidden behind the chaptered page. With that page off,
    // the same stage now decides the layout.
    EXPECT_EQ(page->layout(), Layout::Preparing);
    page->setMeetingId(json::uuidString(tooShort));
    EXPECT_EQ(page->layout(), Layout::Classic);
}

TEST_F(MeetingPageTest, PreparingViewGivesWayOnceForThatMeetingOnly) {
    const QUuid a = seed();
    const QUuid b = seed();
    load();
    AppState state;
    ProcessingForMeetingPage processing(state);
    page->setProcessing(&processing);
    show(a);
    // Stages are kept per meeting: b has one from here on, but the page shows a and stays Classic.
    state.pipeline().setPreparingStage(b, QStringLiteral("Writing the summary"));
    EXPECT_EQ(page->layout(), Layout::Classic) << "another meeting's stage";
    // It is the presence of a stage that counts, not its text.
    state.pipeline().setPreparingStage(a, QString());
    EXPECT_EQ(page->layout(), Layout::Preparing) << "an empty stage still shows the view";
    // The reveal is remembered for a alone. Later stages of a do not undo it, while b, never
    // revealed, still opens on its preparing view with the stage published earlier.
    page->revealWhilePreparing();
    EXPECT_EQ(page->layout(), Layout::Classic);
    state.pipeline().setPreparingStage(a, QStringLiteral("Building your coaching"));
    EXPECT_EQ(page->layout(), Layout::Classic) << "a new stage does not bring it back";
    page->setMeetingId(json::uuidString(b));
    EXPECT_EQ(page->layout(), Layout::Preparing);
    EXPECT_EQ(page->preparingStage(), u"Writing the summary");
}

TEST(MeetingPageIdentity, LeadsWithTheMeetingAndFollowsTheRun) {
    Meeting m;
    m.id = QUuid::fromString(u"{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Both fields are set here to show which one wins: ranAt is used when present, and meetingId
    // only in its absence, as onlyMeeting shows.
    MeetingAnalysis ran;
    ran.ranAt = CanonicalText(QStringLiteral("2026-01-01T10:00:00Z"));
    ran.meetingId = CanonicalText(QStringLiteral("abc"));
    MeetingAnalysis onlyMeeting;
    onlyMeeting.meetingId = CanonicalText(QStringLiteral("abc"));
    // The first flag stands for loading and the second for unanalyzable. Either one puts a prefix
    // before the id and leaves the run out, even though this analysis has a ranAt.
    EXPECT_EQ(MeetingPageModel::chapteredIdentity(m, ran, true, false), "loading-" + id);
    EXPECT_EQ(MeetingPageModel::chapteredIdentity(m, ran, false, true), "unanalyzable-" + id);
    EXPECT_EQ(MeetingPageModel::chapteredIdentity(m, ran, false, false),
              id + "2026-01-01T10:00:00Z");
    EXPECT_EQ(MeetingPageModel::chapteredIdentity(m, onlyMeeting, false, false), id + "abc");
    // With neither a run time nor a meeting id in the analysis, the identity is the bare id.
    EXPECT_EQ(MeetingPageModel::chapteredIdentity(m, MeetingAnalysis::empty(), false, false), id);
}

TEST_F(MeetingPageTest, CardsFollowTheSummaryStreamAndTheInsightsStatus) {
    const QUuid pending = seed({{"insights_status", "analyzing"}});
    const QUuid ready = seed({{"insights_status", "ready"}, {"summary", "## Done"}});
    load();
    show(pending);
    EXPECT_TRUE(page->values()->showsNotesCard());
    EXPECT_FALSE(page->values()->showsSummaryCard());
    EXPECT_FALSE(page->values()->showsInsightsReadyCards());
    // An empty text is a stream that has begun but brought nothing yet. That already swaps the
    // notes card for the summary card.
    store->setStreamingSummary(pending, QString());
    EXPECT_TRUE(page->values()->showsSummaryCard())
        << "a summary that started streams into its card";
    EXPECT_FALSE(page->values()->showsNotesCard());
    EXPECT_TRUE(page->values()->isStreamingSummary());
    EXPECT_TRUE(page->values()->streamingSummary().isEmpty());
    // This meeting has a stored summary, so its card shows without a stream. The stream of the
    // other meeting is still open and must not leak into this one.
    page->setMeetingId(json::uuidString(ready));
    EXPECT_TRUE(page->values()->showsSummaryCard());
    EXPECT_FALSE(page->values()->isStreamingSummary()) << "another meeting's stream";
    EXPECT_TRUE(page->values()->showsInsightsReadyCards());
}

TEST_F(MeetingPageTest, AppearingStartsTheWorkAndAnUnknownMeetingStartsNothing) {
    load();
    page->setMeetingId(json::uuidString(QUuid::createUuid()));
    page->appeared();
    EXPECT_FALSE(page->found());
    EXPECT_EQ(eventCount("meeting_viewed"), 0u);
    // Ends the visit to the unknown meeting, so that show() below counts as a fresh appearance.
    page->disappeared();

    const QUuid id = seed({{"title", "Weekly"}, {"notes", "n"}});
    // The second row was seeded after the first load, so the store has to load again before the
    // page can find it.
    load();
    show(id);
    EXPECT_EQ(eventCount("meeting_viewed"), 1u);
    EXPECT_EQ(page->edits()->editableTitle(), u"Weekly");
    EXPECT_EQ(page->edits()->editableNotes(), u"n");
}

TEST_F(MeetingPageTest, ChapterEntryFollowsTheRunAndMarksAStalledOne) {
    // One minute old, well inside the 420 s after which a run counts as stalled.
    const QDateTime updated = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QUuid fresh = seed();
    const QUuid running =
        seed({{"analysis_status", "analyzing"}, {"updated_at", json::formatIso8601(updated)}});
    const QUuid failed = seed({{"analysis_status", "failed"}});
    const QUuid noted = seed();
    const QUuid demo = seed({{"source", "demo"}});
    load();
    // Set after load() on the meeting in the store; the seeded row has no such note.
    store->setProcessingNote(QStringLiteral("Summary failed: offline"), noted);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The page asks this function for the time. It captures now by reference, so assigning to now
    // further down moves the page's clock without waiting.
    page->clock = [&] { return now; };
    const struct {
        const char* what;
        QUuid id;
        Entry entry;
        bool allowed;
    } cases[] = {
        {"nothing yet", fresh, Entry::AnalyzeButton, true},
        {"running", running, Entry::Analyzing, true},
        {"failed", failed, Entry::Failed, true},
        {"processing problem", noted, Entry::AnalyzeButton, false},
        {"demo meeting", demo, Entry::None, false},
    };
    // The entry and the permission are separate answers: a meeting with a processing problem still
    // shows its button but may not use it, while a demo meeting has no entry at all.
    for (const auto& c : cases) {
        page->setMeetingId(json::uuidString(c.id));
        EXPECT_EQ(page->chaptered()->chapterEntry(), c.entry) << c.what;
        EXPECT_EQ(page->chaptered()->chapterEntryAllowed(), c.allowed) << c.what;
    }
    page->setMeetingId(json::uuidString(noted));
    EXPECT_EQ(page->chaptered()->chapterEntryTooltip(),
              u"Needs a full transcript. Fix the processing problem on this page first.");

    page->setMeetingId(json::uuidString(running));
    // The age is counted from the row's updated_at, so 421 s after it is just past the limit of
    // 420 s. The status is still analyzing; only the clock has moved.
    now = updated.addSecs(421);
    EXPECT_EQ(page->chaptered()->chapterEntry(), Entry::Stale)
        << "over 420 s with no run in this process";

    // A summary still streaming reads as running, not as a button.
    page->setMeetingId(json::uuidString(fresh));
    // This meeting has no analysis status and showed the button above, so the stream alone turns
    // the entry to Analyzing.
    store->setStreamingSummary(fresh, QStringLiteral("# S"));
    EXPECT_EQ(page->chaptered()->chapterEntry(), Entry::Analyzing);
}

TEST_F(MeetingPageTest, EachEditWritesOnlyItsColumnsAndKeepsARetriedTranscript) {
    const QUuid id = seed({{"title", "Old"}, {"notes", "old notes"}});
    load();
    show(id);
    backend->clearRequests();

    // Quotes, a percent sign and characters with a meaning in URLs have to come back unchanged
    // from the request and the table.
    page->edits()->setEditableTitle(QStringLiteral("New & \"quoted\" ?#/=+% $(rm -rf)"));
    page->edits()->commitTitle();
    // The two trailing spaces are part of the test: notes are not trimmed on saving.
    page->edits()->setEditableNotes(QStringLiteral("new notes  "));
    page->edits()->commitNotes();  // before the title's save is back
    // A retried transcript saved between the two commits.
    Meeting retried = *store->meeting(id);
    // The copy comes from the store while the edits are still being saved, and only its transcript
    // is changed. Saving it sends the whole meeting, so stale title or notes in it could overwrite
    // the edits.
    retried.transcript = QStringLiteral("the transcript of the retry");
    const bool transcriptSaved = awaitTask(store->updateMeeting(retried));
    ASSERT_TRUE(transcriptSaved);
    // The flag covers the edits of this meeting; once it clears, both commits have been answered
    // and the row can be compared.
    ASSERT_TRUE(waitFor([&] { return !store->isSavingEdits(id); }));

    const QJsonObject stored = row(id);
    EXPECT_EQ(stored.value("title").toString(), u"New & \"quoted\" ?#/=+% $(rm -rf)");
    EXPECT_EQ(stored.value("notes").toString(), u"new notes  ") << "saved exactly as typed";
    EXPECT_EQ(stored.value("transcript").toString(), u"the transcript of the retry");
    const QList<QJsonObject> updates = meetingUpdates();
    // Asserted, not just expected, because the lines below index into the list: the title, the
    // notes and the retry's save.
    ASSERT_EQ(updates.size(), 3);
    // The edits write their own columns, in turn; the retry's whole save comes after them and
    // carries their texts, not the ones it was made from.
    EXPECT_EQ(updates[0].keys(), QStringList{"title"});
    EXPECT_EQ(updates[1].keys(), QStringList{"notes"});
    // The whole save is compared with the stored title, which was checked above to be the typed
    // one.
    EXPECT_EQ(updates[2].value("title").toString(), stored.value("title").toString());
    EXPECT_EQ(store->meeting(id)->transcript, u"the transcript of the retry");
    EXPECT_FALSE(page->edits()->notesSaveEnabled());

    // Unchanged and canonically equal texts save nothing.
    backend->clearRequests();
    page->edits()->commitTitle();
    page->edits()->setEditableNotes(QStringLiteral("new notes  "));
    page->edits()->commitNotes();
    // A save that does not happen cannot be awaited, so the event loop runs for a moment to let an
    // unwanted request reach the backend.
    spin(50);
    EXPECT_TRUE(meetingUpdates().isEmpty());
}

TEST_F(MeetingPageTest, NfcEqualTitleIsNotAChangeButIsSavedAsTypedWhenItIs) {
    // The title is stored with one code point for the accented letter, U+00E9.
    const QUuid id = seed({{"title", QString::fromUtf16(u"Caf\u00e9")}});
    load();
    show(id);
    backend->clearRequests();
    // The same word typed as a plain e followed by the combining accent U+0301. A direct QString
    // comparison would tell the two apart, while the commit must treat them as equal and send
    // nothing.
    page->edits()->setEditableTitle(QString::fromUtf16(u"Cafe\u0301"));
    page->edits()->commitTitle();
    spin(50);
    EXPECT_TRUE(meetingUpdates().isEmpty());
}

TEST_F(MeetingPageTest, SwitchingOrHidingCommitsTypedTextToItsOwnMeeting) {
    const QUuid a = seed({{"title", "A"}});
    const QUuid b = seed({{"title", "B"}});
    load();
    show(a);
    page->edits()->setEditableTitle(QStringLiteral("A renamed"));
    page->edits()->setEditableNotes(QStringLiteral("notes for A"));
    // No commit is called here: changing the meeting has to save both typed fields under a before
    // the fields reload from b.
    page->setMeetingId(json::uuidString(b));
    EXPECT_EQ(page->edits()->editableTitle(), u"B") << "the fields reload from the new meeting";
    // The wait names a, since the page already shows b while the save of a is under way.
    ASSERT_TRUE(waitFor([&] { return !store->isSavingEdits(a); }));
    EXPECT_EQ(row(a).value("title").toString(), u"A renamed");
    EXPECT_EQ(row(a).value("notes").toString(), u"notes for A");
    EXPECT_EQ(row(b).value("title").toString(), u"B");

    page->edits()->setEditableNotes(QStringLiteral("notes for B"));
    // Leaving the page commits the typed text as switching does. Only the notes of b were touched.
    page->disappeared();
    ASSERT_TRUE(waitFor([&] { return !store->isSavingEdits(b); }));
    EXPECT_EQ(row(b).value("notes").toString(), u"notes for B");
}

// The page opened with the date for a title and notes; the title engine's title and notes saved
// elsewhere arrive while it shows. Untouched fields take them, and leaving the page writes
// nothing back; a field the user typed into keeps their text and saves it.
TEST_F(MeetingPageTest, UntouchedFieldsFollowTheStoredTextsAndTypedOnesWin) {
    // A title made from a date, standing for one that the user never typed.
    const QString dated = QStringLiteral("Meeting 28 Dec 2026 at 06:37:12");
    const QUuid id = seed({{"title", dated}, {"notes", "first"}});
    load();
    show(id);
    backend->clearRequests();
    // A MeetingEdit carries just the fields that are set, and it goes through the store and not
    // through the page's editor, like a change made elsewhere.
    MeetingEdit engine;
    engine.title = QStringLiteral("So, um, I think we should");
    engine.notes = QStringLiteral("second");
    ASSERT_TRUE(awaitTask(store->updateMeetingFields(id, engine)));
    EXPECT_EQ(page->edits()->editableTitle(), *engine.title);
    EXPECT_EQ(page->edits()->editableNotes(), u"second");
    // If the fields still held the texts from opening, leaving would see them as edits and write
    // the old title and notes over the new ones.
    page->disappeared();
    spin(50);
    EXPECT_EQ(meetingUpdates().size(), 1) << "only the engine's own edit";
    EXPECT_EQ(row(id).value("title").toString(), *engine.title);

    page->appeared();
    // Typing marks the title as the user's own, so the engine's next title changes the store but
    // not the field.
    page->edits()->setEditableTitle(QStringLiteral("Launch plan"));
    engine.title = QStringLiteral("Something else");
    ASSERT_TRUE(awaitTask(store->updateMeetingFields(id, engine)));
    EXPECT_EQ(page->edits()->editableTitle(), u"Launch plan");
    page->disappeared();
    ASSERT_TRUE(waitFor([&] { return !store->isSavingEdits(id); }));
    // The typed title is saved on leaving, after the engine's, and so is the one that stays in the
    // row.
    EXPECT_EQ(row(id).value("title").toString(), u"Launch plan");
}

TEST_F(MeetingPageTest, FailedSummarySaveKeepsTheEditorAndShowsTheError) {
    const QUuid id = seed({{"summary", "old"}});
    load();
    show(id);
    // Editing starts from the stored summary, so saving stays disabled until the text differs from
    // it.
    page->edits()->beginSummaryEdit();
    EXPECT_TRUE(page->edits()->isEditingSummary());
    EXPECT_FALSE(page->edits()->summarySaveEnabled()) << "unchanged text cannot be saved";
    page->edits()->setEditableSummary(QStringLiteral("new summary"));
    // The fault answers the first save only; the second commit below goes through to the table.
    backend->addFault(Fault("PATCH", "/rest/v1/meetings", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "database is down"}})));
    page->edits()->commitSummary();
    // Waits for the save to end and not for the editor to close, because after a failure the
    // editor stays open with the typed text.
    ASSERT_TRUE(waitFor([&] { return !store->isSavingEdits(id); }));
    EXPECT_TRUE(page->edits()->isEditingSummary());
    EXPECT_EQ(page->edits()->editableSummary(), u"new summary");
    EXPECT_FALSE(page->edits()->summaryError().isEmpty());
    EXPECT_EQ(row(id).value("summary").toString(), u"old");

    // The same text is sent again without retyping. Success closes the editor and clears the error
    // of the first attempt.
    page->edits()->commitSummary();
    ASSERT_TRUE(waitFor([&] { return !page->edits()->isEditingSummary(); }));
    EXPECT_TRUE(page->edits()->summaryError().isEmpty());
    EXPECT_EQ(row(id).value("summary").toString(), u"new summary");
}

TEST_F(MeetingPageTest, DeleteGoesHomeFirstAndAFailureKeepsTheMeeting) {
    const QUuid id = seed();
    load();
    // The sidebar starts on the meeting, so that the move to home is a visible change.
    selection.set(SidebarSelection::meeting(id));
    show(id);
    backend->addFault(Fault("DELETE", "/rest/v1/meetings", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "no"}}), 100));
    page->deleteRetry()->requestDelete();
    page->deleteRetry()->confirmDelete();
    // Checked straight after confirmDelete() without running the event loop, so the move cannot
    // have waited for the answer.
    EXPECT_TRUE(selection.is(SidebarSelection::home())) << "home before the backend answers";
    spin(300);
    EXPECT_TRUE(store->meeting(id).has_value());
    EXPECT_FALSE(store->errorMessageText().isEmpty());
    // The page has been left by the time the failure arrives, so the message is also kept in a
    // shared object outside the page.
    EXPECT_EQ(MeetingDeletionAlert::shared().failure(), store->errorMessageText())
        << "for the main window";
    // The alert is shared by the whole process, so a message left in it would be seen by later
    // tests.
    MeetingDeletionAlert::shared().clear();

    // The page still has the meeting's id, so the deletion can be confirmed again. Once the
    // meeting leaves the store, the same id is no longer found and the layout becomes Empty.
    page->deleteRetry()->confirmDelete();
    EXPECT_TRUE(waitFor([&] { return !store->meeting(id).has_value(); }));
    EXPECT_TRUE(page->layout() == Layout::Empty);
}

TEST_F(MeetingPageTest, CopiesThePlainTextsAsStored) {
    const QUuid id = seed({{"summary", "**bold** <b>raw</b>"}, {"transcript", ""}});
    load();
    show(id);
    // Markdown and HTML marks are copied as plain characters, neither rendered nor stripped.
    page->edits()->copySummary();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"**bold** <b>raw</b>");
    // Copying an empty transcript replaces the summary on the clipboard with an empty text instead
    // of leaving the old one there.
    page->edits()->copyTranscript();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST_F(MeetingPageTest, RunningFlagsBelongToTheirMeeting) {
    const QUuid a = seed();
    const QUuid b = seed();
    load();
    show(a);
    // The flag and the error are stored under the id of a, so they vanish from view when the page
    // turns to b without having to be reset.
    page->state()->setRunning(MeetingPageModel::Running::RetryingProcessing, a, true);
    page->state()->setScenarioGenerationError(a, QStringLiteral("busy"));
    EXPECT_TRUE(page->state()->isRetryingProcessing());
    page->setMeetingId(json::uuidString(b));
    EXPECT_FALSE(page->state()->isRetryingProcessing());
    EXPECT_TRUE(page->state()->scenarioGenerationError().isEmpty());
}

TEST_F(MeetingPageTest, PlaysOnlyARegularRecordingFile) {
    // The temporary data root starts without a guaranteed recordings folder, and creating a file
    // or a pipe does not create its parent folder.
    QDir().mkpath(Paths::recordings());
    QFile regular(Paths::recordings() + "/regular.m4a");
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();  // empty: the player reports it, the page does not block on it
    // Opening a named pipe for reading normally blocks until something writes to it. The page
    // therefore has to reject it by its file type, without opening it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Paths::recordings() + "/pipe.m4a").constData(), 0600), 0);
    const QUuid fifo = seed({{"audio_file_name", "pipe.m4a"}});
    const QUuid missing = seed({{"audio_file_name", "gone.m4a"}});
    // A name that climbs out of the recordings folder. It must not be cut down to the regular file
    // of the same name inside the folder.
    const QUuid climbing = seed({{"audio_file_name", "../regular.m4a"}});
    const QUuid file = seed({{"audio_file_name", "regular.m4a"}});
    load();
    for (const QUuid& id : {fifo, missing, climbing}) {
        page->setMeetingId(json::uuidString(id));
        EXPECT_TRUE(page->audioUrl().isEmpty());
        EXPECT_FALSE(page->values()->showsAudioBarInset());
    }
    show(file);
    EXPECT_EQ(page->audioUrl(), QUrl::fromLocalFile(Paths::recordings() + "/regular.m4a"));
    EXPECT_TRUE(page->values()->showsAudioBarInset());
}

TEST(PracticeScenePrompt, BuildsTheLabelledLines) {
    using P = MeetingAnalysis::PracticeScenario;
    const auto text = [](const char16_t* s) {
        return std::optional<CanonicalText>(CanonicalText(QString::fromUtf16(s)));
    };
    P full;
    full.characterRole = text(u"Hiring manager");
    full.characterTrait = text(u"skeptical");
    full.description = text(u"A tough round");
    full.openingLine = text(u"Tell me about yourself.");
    full.criteria = QList<CanonicalText>{CanonicalText(QStringLiteral("Structure")),
                                         CanonicalText(QStringLiteral("Evidence"))};
    // These fields are set but empty, unlike the absent ones of P{}. An absent role falls back to
    // "The interviewer", while an empty one is used as it is and gives "You play: .". An empty
    // trait drops the brackets, and an empty description or list drops its lines.
    P emptyRole;
    emptyRole.characterRole = text(u"");
    emptyRole.characterTrait = text(u"");
    emptyRole.description = text(u"");
    emptyRole.criteria = QList<CanonicalText>{};
    P brief;
    // The brief is put in as it stands, without the "Situation:" label that a description gets,
    // and keeps its line break.
    brief.brief = text(u"line one\nline two");
    brief.openingLine = text(u"Hi");
    // A list with one empty criterion is not an empty list, so the heading appears with a single
    // bare dash under it.
    brief.criteria = QList<CanonicalText>{CanonicalText()};
    const struct {
        const char* what;
        P practice;
        QString prompt;
    } cases[] = {
        {"every field", full,
         "You play: Hiring manager (skeptical).\nSituation: A tough round\nStart the scene with: "
         "Tell "
         "me about yourself.\n\nEVALUATION FOCUS:\n- Structure\n- Evidence"},
        {"nothing", P{}, "You play: The interviewer."},
        {"empty texts", emptyRole, "You play: ."},
        {"brief keeps its line feeds", brief,
         "You play: The interviewer.\nline one\nline two\nStart the scene with: Hi\n\nEVALUATION "
         "FOCUS:\n- "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(practiceScenePrompt(c.practice), c.prompt) << c.what;
}

TEST(MeetingPageDateLine, AddsTheLengthOnlyWhenThereIsOne) {
    Meeting m;
    // Noon-like hours early in March keep the month the same in any time zone, so the check for
    // "March " does not depend on the machine's zone. The locale is fixed for the same reason.
    m.createdAt = QDateTime(QDate(2026, 3, 4), QTime(15, 5), QTimeZone::utc());
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Seconds are cut, not rounded, so 59.9 gives 0:59. Minutes run past 60 without an hour part:
    // 3725 is 62 times 60 plus 5, which gives 62:05. A length of 0 adds nothing.
    const struct {
        double duration;
        const char* suffix;
    } cases[] = {{0, ""}, {59.9, " · 0:59"}, {3725, " · 62:05"}};
    for (const auto& c : cases) {
        m.duration = c.duration;
        const QString line = MeetingPageValues::dateLine(m, us);
        EXPECT_TRUE(line.startsWith(u"March ")) << line.toStdString();
        // Every text ends with an empty suffix, so that case checks for the missing separator
        // instead.
        if (*c.suffix)
            EXPECT_TRUE(line.endsWith(QString::fromUtf8(c.suffix))) << line.toStdString();
        else
            EXPECT_FALSE(line.contains(u'·')) << line.toStdString();
    }
}

}  // namespace
}  // namespace tessarine::testing
