#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "recording/SerialQueue.h"

using namespace tessarine;
using namespace std::chrono_literals;

namespace {
// Something that owns a queue, as the captures do; `gone` is kept once its queue is destroyed.
struct Owner {
    std::unique_ptr<SerialQueue> queue =
        std::make_unique<SerialQueue>(QStringLiteral("Tessarine.Test"));
    std::promise<void> gone;
    ~Owner() {
        queue.reset();
        gone.set_value();
    }
};
}  // namespace

// A stopped capture lets go of its work items on the queue's thread while the main thread lets
// go of the capture: whichever comes last destroys the queue, here its own thread.
TEST(SerialQueue, TheLastOwnerHeldByAFinishedItemIsDestroyedOnTheQueue) {
    auto owner = std::make_shared<Owner>();
    auto gone = owner->gone.get_future();
    std::promise<void> mainLetGo;
    auto letGo = mainLetGo.get_future().share();
    owner->queue->dispatch([keep = owner, letGo] { letGo.wait(); });
    owner.reset();
    mainLetGo.set_value();
    EXPECT_EQ(gone.wait_for(10s), std::future_status::ready)
        << "the queue's thread is stuck in its own destructor";
}

TEST(SerialQueue, AnItemThatDestroysItsQueueEndsItAndWhatWaitedIsDropped) {
    auto owner = std::make_unique<Owner>();
    auto gone = owner->gone.get_future();
    std::atomic<bool> laterRan = false;
    std::promise<void> queued;
    auto bothQueued = queued.get_future().share();
    owner->queue->dispatch([&owner, bothQueued] {
        bothQueued.wait();
        owner.reset();
    });
    owner->queue->dispatch([&laterRan] { laterRan = true; });
    queued.set_value();
    ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(laterRan);
}
