// Waiting for a condition woken by a signal that fires in bursts: the wait ends once, and no
// wake-up that was still queued reaches it afterwards.

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

#include "TestSupport.h"
#include "foundation/SignalWait.h"

namespace tessarine {
namespace {

using testing::spin;

// Drives one wait on `source`'s objectNameChanged, counting how often it looks at the condition.
struct Waiting {
    explicit Waiting(QObject* source) {
        task.emplace([](QObject* s, Waiting* w) -> QCoro::Task<> {
            w->result = co_await waitUntil(s, &QObject::objectNameChanged, [s, w] {
                ++w->looks;
                return s->objectName() == QLatin1String("ready");
            });
        }(source, this));
    }
    std::optional<QCoro::Task<>> task;
    std::optional<bool> result;
    int looks = 0;
};

TEST(SignalWait, ABurstOfWakeUpsEndsTheWaitOnceAndNoneFollows) {
    QObject source;
    Waiting wait(&source);
    EXPECT_EQ(wait.looks, 1);
    // Both emissions are queued before the first wakes the wait; the second must not resume
    // the coroutine that has ended by then.
    source.setObjectName(QStringLiteral("ready"));
    source.setObjectName(QStringLiteral("still ready"));
    source.setObjectName(QStringLiteral("ready"));
    spin(50);
    ASSERT_EQ(wait.result, std::optional<bool>(true));
    EXPECT_EQ(wait.looks, 2);
    source.setObjectName(QStringLiteral("later"));
    spin(50);
    EXPECT_EQ(wait.looks, 2);
}

TEST(SignalWait, ConditionAlreadyTrueOrSourceGone) {
    QObject ready;
    ready.setObjectName(QStringLiteral("ready"));
    Waiting atOnce(&ready);
    EXPECT_EQ(atOnce.result, std::optional<bool>(true));  // without waiting for an event

    auto source = std::make_unique<QObject>();
    Waiting orphaned(source.get());
    source->setObjectName(QStringLiteral("not yet"));
    source.reset();
    spin(50);
    EXPECT_EQ(orphaned.result, std::optional<bool>(false));
    EXPECT_EQ(orphaned.looks, 1);  // the gone source is not looked at
}

}  // namespace
}  // namespace tessarine
