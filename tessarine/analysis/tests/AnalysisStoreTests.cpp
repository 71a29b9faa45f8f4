// The meeting store's analysis paths end to end against the stand-in's analysis functions: the
// kickoffs, the polls, the typed document they bring back, practice and a stale document.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimer>

#include "AnalysisFunctions.h"
#include "BackendFixture.h"
#include "app/MeetingServicesOnBackend.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "meetings/MeetingStore.h"

using namespace tessarine;
using namespace tessarine::testing;

namespace {

// Joins n copies with single spaces, so the text counts as exactly n words: words(200) is the
// transcript that the refusal below reports as 200 words.
QString words(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QStringLiteral("word"));
    return out.join(u' ');
}

class AnalysisStore : public BackendTest {
protected:
    // Signing in comes before any test body because seed() writes the session's user id into its
    // rows.
    void SetUp() override {
        BackendTest::SetUp();
        session = signIn(*client);
        functions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        // Two coached chapters, as these tests count them.
        functions->chapterDocument = QJsonDocument::fromJson(R"({"duration": 600, "chapters": [
            {"n": 1, "title": "Opening", "start": 0, "end": 120, "verdict": "could_improve",
             "points": [{"kind": "judgment", "headline": "Open with the decision", "at": 21}]},
            {"n": 2, "title": "The decision", "start": 120, "end": 600, "verdict": "went_well",
             "points": [{"kind": "judgment", "verdict": "went_well", "headline": "Clear ask", "at": 130}]}]})")
                                         .object();
        // Called on the class, before a store exists: what it clears outlives a single store and
        // would otherwise carry over from an earlier test.
        MeetingStore::forgetMissingColumnsForTesting();
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        store = std::make_unique<MeetingStore>(client.get(), meetingServicesOnBackend(*client));
        // Set before the first kickoff, so every poll in these tests uses these values; the
        // interval goes 250 times into either deadline.
        store->timing.pollInterval = 0.02;
        store->timing.insightsPollDeadline = 5;
        store->timing.chapterPollDeadline = 5;
    }
    // The store holds a plain pointer to the client and the functions were built on the backend,
    // so both go before the base class takes its part down.
    void TearDown() override {
        store.reset();
        functions.reset();
        BackendTest::TearDown();
    }

    // Returns a copy of the store's meeting as it stands right after the load. Later changes don't
    // reach that copy, which is why the tests ask the store again by id.
    Meeting seed(const QString& transcript) {
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        const QJsonObject row{{"id", json::newUuidString()},
                              {"user_id", session.user.idString()},
                              {"title", "Weekly"},
                              {"transcript", transcript},
                              {"duration", 600},
                              {"source", "mac"},
                              {"created_at", now},
                              {"updated_at", now}};
        (void)awaitTask(client->from("meetings").insert(row).execute());
        // The insert went through the client and past the store, so the store learns of the row
        // only from this load.
        awaitTask(store->loadMeetings());
        return *store->meeting(*json::parseUuid(row.value("id").toString()));
    }

    AuthSession session;
    // A plain member, so it is there before SetUp runs and is destroyed only after TearDown.
    TempDataRoot root;
    std::unique_ptr<localbackend::AnalysisFunctions> functions;
    std::unique_ptr<MeetingStore> store;
};

}  // namespace

TEST_F(AnalysisStore, ChapterAnalysisPracticeAndAStaleDocument) {
    const Meeting m = seed(words(200));
    const QString id = json::uuidString(m.id);
    // Armed before the await, since the timer can fire only while awaitTask runs the event loop.
    // Until then the analysis is unfinished and the store has to poll.
    QTimer::singleShot(150, [&] { functions->finishChapterAnalysis(id); });
    awaitTask(store->startChapterAnalysis(m));

    Meeting listed = *store->meeting(m.id);
    EXPECT_EQ(listed.analysisStatus, InsightsStatus::Ready);
    ASSERT_TRUE(listed.meetingAnalysis);
    EXPECT_EQ(listed.meetingAnalysis->chapters.size(), 2);
    EXPECT_EQ(listed.meetingAnalysis->coachedChapters().size(), 2);
    // The time of the run identifies the document; it is compared below with the value
    // finishChapterAnalysis returns.
    const QString firstRun = listed.meetingAnalysis->ranAt->toString();

    awaitTask(store->generatePracticeScenarios(listed));
    listed = *store->meeting(m.id);
    ASSERT_TRUE(listed.meetingAnalysis->practice);
    // Chapters are named by their "n", not by position: 2 is "The decision", the second of the
    // two.
    EXPECT_EQ(listed.meetingAnalysis->practice->at(0).chapter, 2);
    EXPECT_FALSE(store->practiceError().contains(m.id));

    // A newer run on the backend: the store's practice request is for an old document, so it
    // reloads the document instead of showing an error.
    const auto secondRun = functions->finishChapterAnalysis(id);
    // Two runs with the same time would leave the store's document current, and the reload below
    // would go untested.
    ASSERT_TRUE(secondRun && *secondRun != firstRun);
    // Nothing has reloaded the meeting since the second run, so the store still passes the
    // document of the first.
    awaitTask(store->generatePracticeScenarios(*store->meeting(m.id)));
    EXPECT_FALSE(store->practiceError().contains(m.id));
    EXPECT_EQ(store->meeting(m.id)->meetingAnalysis->ranAt->toString(), *secondRun);
}

TEST_F(AnalysisStore, AnUnanalyzableMeetingBringsItsReasonAndARunningOneIsPolled) {
    // Above the 200 words seeded next, so the kickoff is refused and no timer is needed to end the
    // wait.
    functions->minimumWords = 1000;
    const Meeting shortOne = seed(words(200));
    awaitTask(store->startChapterAnalysis(shortOne));
    const Meeting listed = *store->meeting(shortOne.id);
    EXPECT_EQ(listed.analysisStatus, InsightsStatus::Failed);
    ASSERT_TRUE(listed.meetingAnalysis && listed.meetingAnalysis->unanalyzable);
    EXPECT_EQ(listed.meetingAnalysis->unanalyzable->words, 200);
    EXPECT_EQ(MeetingStore::unanalyzableReason(listed), listed.meetingAnalysis->unanalyzable);

    functions->minimumWords = 20;
    // Seeded and loaded before the status changes on the backend. The store therefore knows
    // nothing of a running analysis and still sends the kickoff that is answered with 409.
    const Meeting running = seed(words(200));
    (void)awaitTask(client->from("meetings")
                        .update({{"analysis_status", "analyzing"}})
                        .eq("id", running.id)
                        .execute());
    QTimer::singleShot(150,
                       [&] { functions->finishChapterAnalysis(json::uuidString(running.id)); });
    awaitTask(store->startChapterAnalysis(running));  // 409: the running analysis is polled
    EXPECT_EQ(store->meeting(running.id)->analysisStatus, InsightsStatus::Ready);
    EXPECT_TRUE(store->meeting(running.id)->meetingAnalysis);
}

TEST_F(AnalysisStore, InsightsKickoffAndPoll) {
    const Meeting m = seed(words(30));
    awaitTask(store->startInsights(m));
    const Meeting listed = *store->meeting(m.id);
    EXPECT_EQ(listed.insightsStatus, InsightsStatus::Ready);
    EXPECT_EQ(listed.insights->value("meetingType").toString(), "one_on_one");
    EXPECT_FALSE(store->errorMessage());
}
