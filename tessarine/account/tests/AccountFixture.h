#pragma once

// The stand-in backend with a client, a recording analytics client and helpers the account
// tests share.

#include <QJsonArray>

#include "BackendFixture.h"
#include "TestSupport.h"
#include "platform/RecordingAnalyticsClient.h"

namespace tessarine::testing {

class AccountTest : public BackendTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Requests the stand-in received whose method and path match.
    int requestCount(const QByteArray& method, const QString& path) const;
    // Captured analytics events of one name.
    size_t eventCount(const QString& event) const { return analytics->events(event).size(); }
    // Waits until `done` holds, spinning the event loop (fails the test after `timeoutMs`).
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000);

    std::unique_ptr<TempDataRoot> dataRoot;
    std::shared_ptr<RecordingAnalyticsClient> analytics;
};

}  // namespace tessarine::testing
