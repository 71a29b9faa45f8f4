#include "AccountFixture.h"

namespace tessarine::testing {

void AccountTest::SetUp() {
    dataRoot = std::make_unique<TempDataRoot>();
    startRecordingAnalytics();
    BackendTest::SetUp();
}

void AccountTest::TearDown() {
    BackendTest::TearDown();
    stopRecordingAnalytics();
    dataRoot.reset();
}

int AccountTest::requestCount(const QByteArray& method, const QString& path) const {
    int n = 0;
    for (const auto& request : backend->requests())
        n += request.method == method && request.path == path ? 1 : 0;
    return n;
}

}  // namespace tessarine::testing
