#include "AccountFixture.h"


#include "platform/Analytics.h"

namespace tessarine::testing {

void AccountTest::SetUp() {
    dataRoot = std::make_unique<TempDataRoot>();
    analytics = std::make_shared<RecordingAnalyticsClient>();
    Analytics::testing::resetConfigured();
    setSharedAnalyticsClient(analytics);
    Analytics::setup();
    BackendTest::SetUp();
}

void AccountTest::TearDown() {
    BackendTest::TearDown();
    setSharedAnalyticsClient(nullptr);
    Analytics::testing::resetConfigured();
    dataRoot.reset();
}

int AccountTest::requestCount(const QByteArray& method, const QString& path) const {
    int n = 0;
    for (const auto& request : backend->requests())
        n += request.method == method && request.path == path ? 1 : 0;
    return n;
}

bool AccountTest::waitFor(const std::function<bool()>& done, int timeoutMs) {
    return tessarine::testing::waitFor(done, timeoutMs);
}

}  // namespace tessarine::testing
