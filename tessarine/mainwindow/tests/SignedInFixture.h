/*
 * Puts a test in the state of a signed-in user before its body runs. Set-up goes from the base
 * class through the calendar functions and the sign-in to the store and the calendar service,
 * which share the one client. Rows are inserted through that same client, so a test can seed data
 * and then exercise the store against it.
 */
#pragma once

// A user signed in to the stand-in backend (with its calendar functions, and no calendar account
// connected), the meeting store and calendar service over it, and rows seeded into "meetings".

#include <QJsonObject>

#include <memory>

#include "BackendFixture.h"
#include "CalendarFunctions.h"
#include "TestSupport.h"
#include "app/MeetingServicesOnBackend.h"
#include "calendar/CalendarService.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "meetings/MeetingStore.h"

namespace tessarine::testing {

class SignedInTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        calendar = std::make_unique<localbackend::CalendarFunctions>(*backend);
        signIn(*client);
        // Cleared before the store is made, so the store never starts with a value saved under
        // this key earlier.
        UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
        store = std::make_unique<MeetingStore>(
            client.get(), meetingServicesOnBackend(*client).withoutDemoContent());
        calendarService = std::make_unique<CalendarService>(*client);
    }
    void TearDown() override {
        // The store and the calendar service were built on the client, so they go before the base
        // class's teardown.
        store.reset();
        calendarService.reset();
        BackendTest::TearDown();
        calendar.reset();
    }
    // A meeting row of the signed-in user.
    void seed(const QString& title, const QDateTime& created, double duration = 0,
              QJsonObject extra = {}) {
        QJsonObject row{{"id", json::newUuidString()},
                        {"user_id", client->auth().currentUserId()->toString(QUuid::WithoutBraces)},
                        {"title", title},
                        {"transcript", QStringLiteral("we talked about the roadmap")},
                        {"duration", duration},
                        {"source", "mac"},
                        {"created_at", json::formatIso8601(created.toUTC())},
                        {"updated_at", json::formatIso8601(created.toUTC())}};
        // Inserting an existing key replaces its value, so `extra` can override a default as well
        // as add a column: {"source", "x"} replaces "mac".
        for (auto it = extra.begin(); it != extra.end(); ++it)
            row.insert(it.key(), it.value());
        (void)awaitTask(client->from("meetings").insert(row).execute());
    }

    // Declared first, so it is constructed before this class's other members and destroyed after
    // them.
    TempDataRoot root;
    std::unique_ptr<localbackend::CalendarFunctions> calendar;
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<CalendarService> calendarService;
};

}  // namespace tessarine::testing
