#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "shared/ProcessingStages.h"

using namespace tessarine;
using namespace std::chrono_literals;
using tessarine::testing::awaitTask;

TEST(ProcessingStages, LimitsFollowTheRecordingLength) {
    struct Case {
        double duration, finalization, fileTranscription;
    };
    for (const Case c : {Case{0, 30, 120}, Case{40, 30, 120}, Case{60, 30, 120}, Case{300, 75, 375},
                         Case{400, 100, 500}, Case{600, 150, 600}, Case{1000, 180, 600},
                         Case{7200, 180, 600}, Case{std::nan(""), 30, 120}}) {
        EXPECT_EQ(ProcessingStages::finalizationLimit(c.duration), c.finalization) << c.duration;
        EXPECT_EQ(ProcessingStages::fileTranscriptionLimit(c.duration), c.fileTranscription)
            << c.duration;
    }
    EXPECT_EQ(ProcessingStages::titleLimit(true), 120);
    EXPECT_EQ(ProcessingStages::titleLimit(false), 20);
}

TEST(ProcessingStages, WorkerErrorsArriveAsThemselves) {
    struct Odd : Error {
        Odd() : Error(QStringLiteral("odd")) {}
    };
    auto task =
        ProcessingStages::onWorker({}, [](const CancellationToken&) -> int { throw Odd(); });
    EXPECT_THROW(awaitTask(std::move(task)), Odd);
    EXPECT_EQ(awaitTask(ProcessingStages::onWorker({}, [](const CancellationToken&) { return 7; })),
              7);
}

// A stage whose blocking work outlives its limit fails with the stage's text at once, and the
// work, which checks its token at every block, stops within a block instead of running on.
TEST(ProcessingStages, ATimedOutWorkerStopsWithinABlock) {
    auto blocks = std::make_shared<std::atomic<int>>(0);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto stage = ProcessingStages::run(
        0.2, ProcessingStages::audioFinalization, [=](CancellationToken token) {
            return ProcessingStages::onWorker(token, [=](const CancellationToken& t) {
                while (!t.isCancelled()) {
                    std::this_thread::sleep_for(5ms);  // one block of work
                    ++*blocks;
                }
                *stopped = true;
            });
        });
    try {
        awaitTask(std::move(stage));
        FAIL() << "no time-out";
    } catch (const AsyncTimeoutError&) {
        FAIL() << "the shell's time-out in place of the stage's own";
    } catch (const RecordingProcessingTimeoutError& e) {
        EXPECT_EQ(e.description(), u"Audio finalization timed out after 0 seconds.");
        EXPECT_EQ(e.stage(), ProcessingStages::audioFinalization);
        EXPECT_EQ(e.seconds(), 0.2);
    }
    EXPECT_TRUE(tessarine::testing::waitFor([&] { return stopped->load(); }, 1000));
    const int after = blocks->load();
    tessarine::testing::spin(50);
    EXPECT_EQ(blocks->load(), after);
}

// A stage's box keeps the first outcome that comes before the caller waits and hands it over;
// later outcomes are dropped.
TEST(ProcessingStages, AStagesBoxHandsOverOnlyTheFirstOutcome) {
    using Outcome = timeout::Outcome<QString>;
    const auto box = std::make_shared<RecordingTimeoutBox<QString>>();
    box->resume(Outcome(std::in_place_index<0>, QStringLiteral("meeting.m4a")));
    box->resume(
        Outcome(std::in_place_index<1>, std::make_exception_ptr(RecordingProcessingTimeoutError(
                                            ProcessingStages::audioFinalization, 30))));
    EXPECT_FALSE(box->install({}, nullptr));  // held: the caller goes on without waiting
    Outcome first = box->take();
    ASSERT_EQ(first.index(), 0u);
    EXPECT_EQ(std::get<0>(first), u"meeting.m4a");
    box->resume(Outcome(std::in_place_index<0>, QStringLiteral("late.m4a")));  // dropped
}
