/*
 * Gives each test a new set of onboarding functions on the backend that the base fixture brings
 * up, with helpers to sign in and to read back what was stored. A test starts signed out;
 * signInWithProfile() sets userId, which profileRow() then looks for.
 */
#pragma once

// A signed-in client of the stand-in with its "onboarding-coach" function.

#include <QJsonObject>

#include "BackendFixture.h"
#include "OnboardingFunctions.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "foundation/Json.h"

namespace tessarine::testing {

class OnboardingTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        coach = std::make_unique<localbackend::OnboardingFunctions>(*backend);
        coach->profileDelayMs = 150;
        coach->goalDelayMs = 20;
    }
    void TearDown() override {
        // Goes before the base fixture takes down the backend it was built on.
        coach.reset();
        BackendTest::TearDown();
    }
    void signInWithProfile() {
        const AuthSession session = signIn(*client);
        userId = json::uuidString(session.user.id).toLower();
        backend->tables().insertRow("profiles",
                                    QJsonObject{{"id", userId}, {"email", "ada@example.com"}});
    }
    // Ids match whatever their letter case; with no matching row the object is empty, so its
    // values read as undefined.
    QJsonObject profileRow() const {
        for (const QJsonValue& row : backend->tables().rows("profiles"))
            if (row.toObject().value("id").toString().compare(userId, Qt::CaseInsensitive) == 0)
                return row.toObject();
        return {};
    }
    static localbackend::Response errorBody(int status, const QByteArray& body,
                                            const QByteArray& type = "application/json") {
        return localbackend::Response::text(status, body, type);
    }

    std::unique_ptr<localbackend::OnboardingFunctions> coach;
    QString userId;
};

}  // namespace tessarine::testing
