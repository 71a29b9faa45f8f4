/*
 * Builds a meeting page model over a meeting, a jobs and a roleplay store that share one signed-in
 * client, and takes them apart after the test. A test seeds rows, calls load() to bring the
 * meetings into the store, and then show() to point the page at one and put it on screen.
 * Afterwards the stored row and the updates sent can be compared with what the store and the page
 * report. The adapters are made from the stores and the page is given the adapters' addresses, so
 * building and releasing follow that order in opposite directions.
 */
#pragma once

// The meeting page over real stores signed in to the local backend, with rows seeded into
// "meetings" and the model shown for one of them.

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <memory>

#include "BackendFixture.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "app/MeetingPageStores.h"
#include "app/MeetingServicesOnBackend.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "jobs/JobsStore.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetings/MeetingStore.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {

// Long enough for coaching: a transcript under 150 words counts as too short.
inline QString longTranscript() {
    // Joins word0 to word199 with single spaces, which gives 200 words, 50 above the limit.
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words << QStringLiteral("word%1").arg(i);
    return words.join(QLatin1Char(' '));
}

class MeetingPageTest : public BackendTest, public AnalyticsRecording {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        signIn(*client);
        // The layout switch lives in the standard defaults and changes which layout the page
        // picks, so each test starts with the key unset.
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        store = std::make_unique<MeetingStore>(client.get(), meetingServicesOnBackend(*client));
        jobs = std::make_unique<JobsStore>(*client);
        roleplay = std::make_unique<RoleplayStore>(*client);
        page = std::make_unique<MeetingPageModel>();
        archive = std::make_unique<MeetingArchiveForPage>(*store);
        jobLinks = std::make_unique<JobLinksOverStore>(*jobs);
        scenarios = std::make_unique<ScenariosForMeetingPage>(*roleplay);
        // The page gets plain pointers while the fixture keeps the ownership. A test that replaces
        // an adapter has to hand the new pointer over again.
        page->setArchive(archive.get());
        page->setJobLinks(jobLinks.get());
        page->setScenarios(scenarios.get());
        page->setSelection(&selection);
        startRecordingAnalytics();
    }
    void TearDown() override {
        stopRecordingAnalytics();
        // The page goes first because it was given the adapters' addresses, then the adapters,
        // then the stores they were made from. Resetting an empty pointer does nothing, so a
        // derived fixture may release some of these earlier.
        page.reset();
        scenarios.reset();
        jobLinks.reset();
        archive.reset();
        roleplay.reset();
        jobs.reset();
        store.reset();
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        BackendTest::TearDown();
    }

    // A meeting row of the signed-in user; returns its id.
    QUuid seed(QJsonObject extra = {}) {
        const QUuid id = QUuid::createUuid();
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        // The user id is dereferenced here, so this needs the sign-in from SetUp(). The duration
        // is in seconds: 3725 is 62 minutes and 5 seconds.
        QJsonObject row{{"id", json::uuidString(id)},
                        {"user_id", client->auth().currentUserId()->toString(QUuid::WithoutBraces)},
                        {"title", "Roadmap review"},
                        {"transcript", longTranscript()},
                        {"notes", ""},
                        {"summary", ""},
                        {"duration", 3725},
                        {"source", "mac"},
                        {"created_at", now},
                        {"updated_at", now}};
        // Inserting an existing key replaces its value, so extra can override a default, as
        // {"transcript", ""} does, or add a column such as analysis_status.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            row.insert(it.key(), it.value());
        (void)awaitTask(client->from("meetings").insert(row).execute());
        return id;
    }
    // A job row of the signed-in user, fetched into the jobs store; returns its id.
    QUuid addJob(const QString& status, const QString& company = QStringLiteral("Acme")) {
        const QUuid id = QUuid::createUuid();
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        // The row goes straight into the backend's table, but the fetch below is a request, so
        // tests that count requests clear them after calling this.
        backend->tables().insertRow(
            "jobs", {{"id", json::uuidString(id)},
                     {"user_id", client->auth().currentUserId()->toString(QUuid::WithoutBraces)},
                     {"title", "Staff Engineer"},
                     {"company", company},
                     {"status", status},
                     {"brief_markdown", status == "ready" ? "# Brief" : ""},
                     {"created_at", now},
                     {"updated_at", now}});
        awaitTask(jobs->fetchJobs());
        return id;
    }
    void load() { awaitTask(store->loadMeetings()); }
    void show(const QUuid& id) {
        page->setMeetingId(json::uuidString(id));
        page->appeared();
    }
    QJsonObject row(const QUuid& id) {
        // Reads the backend's table and not the store, so it shows what was really saved. An
        // unknown id gives an empty object, whose values read as undefined.
        for (const QJsonValue& v : backend->tables().rows("meetings"))
            if (v.toObject().value("id").toString().compare(json::uuidString(id),
                                                            Qt::CaseInsensitive) == 0)
                return v.toObject();
        return {};
    }
    // The bodies of the updates sent to "meetings".
    QList<QJsonObject> meetingUpdates() {
        // Keeps the order in which the backend got the updates; inserts, reads and deletes are
        // left out.
        QList<QJsonObject> bodies;
        for (const auto& r : backend->requests())
            if (r.method == "PATCH" && r.path.endsWith("/meetings"))
                bodies << QJsonDocument::fromJson(r.body).object();
        return bodies;
    }

    // Declared before the stores and the page, so it exists before SetUp() runs and is destroyed
    // after them.
    TempDataRoot root;  // recordings, recovery file and user defaults of the test only
    SelectionBinding selection;
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<JobsStore> jobs;
    std::unique_ptr<RoleplayStore> roleplay;
    // The page's views of the stores, as the application hands them over.
    std::unique_ptr<MeetingArchiveForPage> archive;
    std::unique_ptr<JobLinksOverStore> jobLinks;
    std::unique_ptr<ScenariosForMeetingPage> scenarios;
    std::unique_ptr<MeetingPageModel> page;
};

}  // namespace tessarine::testing
