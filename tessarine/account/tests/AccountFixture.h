#pragma once

// The stand-in backend with a client, recorded analytics and helpers the account
// tests share.

#include <QJsonArray>

#include "BackendFixture.h"
#include "TestSupport.h"

namespace tessarine::testing {

class AccountTest : public BackendTest, protected AnalyticsRecording {
protected:
    void SetUp() override;
    void TearDown() override;

    // Requests the stand-in received whose method and path match.
    int requestCount(const QByteArray& method, const QString& path) const;

    std::unique_ptr<TempDataRoot> dataRoot;
};

}  // namespace tessarine::testing
