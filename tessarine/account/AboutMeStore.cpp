/*
 * Loads and changes a user's goals and resume through backend requests written as QCoro
 * coroutines, and publishes the results through setters that notify QML. A request runs with its
 * exception caught and kept; afterwards the coroutine checks that the store still exists and the
 * same user is signed in, and only then touches the state or reports the failure. Goal edits share
 * writeGoal and then patch the local list instead of loading it again. A resume upload inserts the
 * new row before it removes the old ones. The start methods at the end pass a coroutine's result
 * to a JavaScript callback.
 */
#include "account/AboutMeStore.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include "account/ResumeText.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/RowColumns.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Assign.h"
#include "foundation/Json.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "shared/StoreSession.h"

namespace tessarine {

namespace {

// Used both for listing goals and for the row an insert returns, so decodeGoal can read either. A
// field that Goal::fromJson requires has to be named here.
const QString kGoalColumns = QStringLiteral("id, path, title, timeframe_days, status, created_at");

// Throws instead of skipping a bad row, so one such row fails the whole list. toObject gives an
// empty object for a value of another type, hence the separate isObject check.
Goal decodeGoal(const QJsonValue& value) {
    auto goal = Goal::fromJson(value.toObject());
    if (!value.isObject() || !goal)
        throw BackendError::decoding(
            QStringLiteral("A goal row is missing a field or has a field of the wrong type."));
    return *goal;
}

}  // namespace

AboutMeStore::AboutMeStore(QObject* parent) : AboutMeStore(SupabaseConfig::client(), parent) {}

// The client is held by reference, and running coroutines keep its address even after the store is
// gone, so it has to outlive both.
AboutMeStore::AboutMeStore(BackendClient& client, QObject* parent)
    : QObject(parent), client_(client), goals_(this) {}

// Does not cancel running operations and leaves isLoading and isUploadingResume to them, as they
// clear these flags when they end. A load still under way for an unchanged user will fill the
// store again.
void AboutMeStore::reset() {
    setGoals({});
    setResume(std::nullopt);
    setHasLoadedGoals(false);
    setErrorMessage(std::nullopt);
}

// This setter and the ones below are the only places that write their fields, which keeps the
// change and its signal together for QML bindings.
void AboutMeStore::setResume(const std::optional<ResumeInfo>& resume) {
    assignAndNotify(this, resume_, resume, &AboutMeStore::resumeChanged);
}
void AboutMeStore::setLoading(bool v) {
    assignAndNotify(this, isLoading_, v, &AboutMeStore::isLoadingChanged);
}
void AboutMeStore::setHasLoadedGoals(bool v) {
    assignAndNotify(this, hasLoadedGoals_, v, &AboutMeStore::hasLoadedGoalsChanged);
}
void AboutMeStore::setUploading(bool v) {
    assignAndNotify(this, isUploadingResume_, v, &AboutMeStore::isUploadingResumeChanged);
}
void AboutMeStore::setErrorMessage(const std::optional<QString>& v) {
    assignAndNotify(this, errorMessage_, v, &AboutMeStore::errorMessageChanged);
}

// Shows the error to the user in either case; report decides only whether the crash reporter gets
// it as well.
void AboutMeStore::fail(const std::exception_ptr& error, bool report) {
    if (report)
        CrashReporter::captureError(error);
    setErrorMessage(describe(error));
}

std::optional<QUuid> AboutMeStore::signedInUser() const {
    return client_.auth().currentUserId();
}

// Two empty ids compare equal, so an operation begun while signed out still counts as current
// until somebody signs in. A change from one user to another, or a sign-out, makes it false.
bool AboutMeStore::stillSignedInAs(const std::optional<QUuid>& user) const {
    return signedInUser() == user;
}

QCoro::Task<> AboutMeStore::load() {
    QPointer<AboutMeStore> self(this);
    // Set only when there is nothing to show yet; a reload over existing goals or a resume leaves
    // the flag false.
    setLoading(goals().isEmpty() && !resume_);
    setErrorMessage(std::nullopt);
    // QCoro tasks start when they are created, so both requests are under way before the first
    // co_await and the wait is that of the slower one. If both fail, the message of the later
    // failure stays.
    QCoro::Task<> goalsTask = loadGoals(false);
    QCoro::Task<> resumeTask = loadResume();
    co_await goalsTask;
    co_await resumeTask;
    // Needs no check of the user, because the flag belongs to the page and not to an account; it
    // would stay set if a user change skipped this.
    if (self)
        self->setLoading(false);
}

QCoro::Task<> AboutMeStore::loadGoals(bool clearError) {
    QPointer<AboutMeStore> self(this);
    if (clearError)
        setErrorMessage(std::nullopt);
    const auto user = signedInUser();
    // The store can be destroyed while the coroutine is suspended. After a co_await the code
    // therefore relies on locals such as this pointer and on self, which turns null with the
    // store, and not on members through this.
    BackendClient* client = &client_;
    QList<Goal> goals;
    std::exception_ptr failure;
    try {
        const QJsonValue rows = co_await client->from(QStringLiteral("goals"))
                                    .select(kGoalColumns)
                                    .order(QStringLiteral("created_at"), false, false)
                                    .execute();
        if (!rows.isArray())
            throw BackendError::decoding(QStringLiteral("The goals answer is not a list."));
        // Rows are gathered in a local list, so a bad one in the middle leaves the goals on the
        // page as they were.
        for (const QJsonValue& row : rows.toArray())
            goals.append(decodeGoal(row));
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is looked at, so an error meant for a previous user is dropped as
    // silently as that user's goals.
    if (!self || !self->stillSignedInAs(user))
        co_return;
    if (failure)
        self->fail(failure);
    else
        self->setGoals(goals);
    // Also set after a failure: it says that a load has ended, not that there are goals.
    self->setHasLoadedGoals(true);
}

// The arguments are taken by value because the coroutine still reads them after it has been
// suspended, when a caller's references could be gone. The text and the focus area are checked
// before any request is made.
QCoro::Task<std::optional<Goal>> AboutMeStore::addGoal(QString path, QString title,
                                                       qint64 timeframeDays) {
    QPointer<AboutMeStore> self(this);
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        setErrorMessage(QStringLiteral("Goal text can't be empty."));
        co_return std::nullopt;
    }
    if (!FocusAreas::paths().contains(path)) {
        setErrorMessage(QStringLiteral("Pick a focus area."));
        co_return std::nullopt;
    }
    BackendClient* client = &client_;
    // The helper is given the error setter; without a session the method ends here and adds no
    // message of its own.
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, client, &AboutMeStore::setErrorMessage);
    if (!session)
        co_return std::nullopt;
    // A timeframe that is not among the offered options becomes 30 days instead of an error.
    const qint64 days =
        FocusAreas::timeframeOptions().contains(int(timeframeDays)) ? timeframeDays : 30;
    const QJsonObject body{{QStringLiteral("user_id"), json::uuidString(session->user.id)},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("title"), trimmed},
                           {QStringLiteral("timeframe_days"), days},
                           {QStringLiteral("source"), QStringLiteral("manual")}};
    std::optional<Goal> goal;
    std::exception_ptr failure;
    try {
        // Decodes the row as the backend stored it, which supplies the id and the creation time
        // without another load.
        goal = decodeGoal(co_await client->from(QStringLiteral("goals"))
                              .insert(body)
                              .select(kGoalColumns)
                              .single()
                              .execute());
    } catch (...) {
        failure = std::current_exception();
    }
    // An empty result here does not mean that nothing was written: the insert may have succeeded
    // for the user who has since left.
    if (!self || !self->stillSignedInAs(session->user.id))
        co_return std::nullopt;
    if (failure) {
        self->fail(failure);
        co_return std::nullopt;
    }
    // Read again after the wait, since a load may have replaced the list in the meantime.
    QList<Goal> goals = self->goals();
    goals.prepend(*goal);
    self->setGoals(goals);
    Analytics::capture(Analytics::Event::goalCreated,
                       QVariantMap{{QStringLiteral("path"), path},
                                   {QStringLiteral("source"), QStringLiteral("manual")}});
    co_return goal;
}

// Reports its result as a value and does not throw. Failed has already set the error message,
// Dropped sets none, and Done also tells the caller that the store still exists.
QCoro::Task<AboutMeStore::WriteOutcome> AboutMeStore::writeGoal(QUuid goalId, QJsonObject values) {
    QPointer<AboutMeStore> self(this);
    const auto user = signedInUser();
    BackendClient* client = &client_;
    std::exception_ptr failure;
    try {
        co_await client->from(QStringLiteral("goals"))
            .update(values)
            .eq(QStringLiteral("id"), goalId)
            .execute();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->stillSignedInAs(user))
        co_return WriteOutcome::Dropped;
    if (failure) {
        self->fail(failure);
        co_return WriteOutcome::Failed;
    }
    co_return WriteOutcome::Done;
}

QCoro::Task<bool> AboutMeStore::updateGoalTitle(QUuid goalId, QString title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        setErrorMessage(QStringLiteral("Goal text can't be empty."));
        co_return false;
    }
    // Only after Done may the code below use this, as the method keeps no QPointer of its own.
    if (co_await writeGoal(goalId, {{QStringLiteral("title"), trimmed}}) != WriteOutcome::Done)
        co_return false;
    QList<Goal> goals = this->goals();
    // If the goal has left the list in the meantime, nothing is patched, yet the result is true
    // because the backend took the change.
    for (Goal& g : goals)
        if (g.id == goalId)
            g.title = trimmed;
    setGoals(goals);
    Analytics::capture(Analytics::Event::goalUpdated);
    co_return true;
}

QCoro::Task<bool> AboutMeStore::setGoalStatus(QUuid goalId, QString status) {
    if (co_await writeGoal(goalId, {{QStringLiteral("status"), status}}) != WriteOutcome::Done)
        co_return false;
    // Stays in the analytics event when the goal is no longer in the local list.
    QString path = QStringLiteral("unknown");
    QList<Goal> goals = this->goals();
    for (Goal& g : goals) {
        if (g.id != goalId)
            continue;
        g.status = status;
        path = g.path;
    }
    setGoals(goals);
    // Every status other than completed is counted as a reactivation.
    Analytics::capture(status == u"completed" ? Analytics::Event::goalCompleted
                                              : Analytics::Event::goalReactivated,
                       QVariantMap{{QStringLiteral("path"), path}});
    co_return true;
}

QCoro::Task<> AboutMeStore::loadResume() {
    QPointer<AboutMeStore> self(this);
    const auto user = signedInUser();
    BackendClient* client = &client_;
    std::optional<ResumeInfo> resume;
    std::exception_ptr failure;
    try {
        // More than one resume row can exist, since uploadResume inserts the new one before it
        // removes the others; the order and the limit settle on a single row.
        const QJsonValue rows = co_await client->from(QStringLiteral("docs"))
                                    .select(QStringLiteral("summary, content"))
                                    .eq(QStringLiteral("doc_type"), "custom")
                                    .eq(QStringLiteral("title"), "Resume")
                                    .order(QStringLiteral("updated_at"), false, false)
                                    .limit(1)
                                    .execute();
        if (!rows.isArray())
            throw BackendError::decoding(QStringLiteral("The resume answer is not a list."));
        // No row is not an error: resume stays empty, and setResume then clears what the page
        // showed.
        if (!rows.toArray().isEmpty()) {
            const QJsonValue row = rows.toArray().first();
            // One flag runs through both column reads and is tested once. It starts false if the
            // row is not an object. A missing summary falls back to the name Resume, and missing
            // content is counted as an empty string.
            bool ok = row.isObject();
            const std::optional<QString> summary = stringColumn(row.toObject(), u"summary", ok);
            const std::optional<QString> content = stringColumn(row.toObject(), u"content", ok);
            if (!ok)
                throw BackendError::decoding(
                    QStringLiteral("The resume row has a field of the wrong type."));
            resume = ResumeInfo{summary.value_or(QStringLiteral("Resume")),
                                ResumeText::characterCount(content.value_or(QString()))};
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->stillSignedInAs(user))
        co_return;
    if (failure)
        self->fail(failure);
    else
        self->setResume(resume);
}

// Works in the order extract, insert, remove the old rows, publish. A failure in the first two
// steps thus leaves the previous resume in place, on the backend and on the page. Each way out
// after the uploading flag is set has to clear it, unless the store is gone.
QCoro::Task<> AboutMeStore::uploadResume(QUrl file) {
    QPointer<AboutMeStore> self(this);
    BackendClient* client = &client_;
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, client, &AboutMeStore::setErrorMessage);
    if (!session)
        co_return;
    self->setUploading(true);
    self->setErrorMessage(std::nullopt);
    // A file URL for /docs/cv.pdf gives that path and the filename cv.pdf, which is stored as the
    // row's summary and read back by loadResume as the resume's name.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
    const QString filename = QFileInfo(path).fileName();
    const QString userId = json::uuidString(session->user.id);

    // After each step: the store went away, or the user it uploads for signed out meanwhile.
    auto abandoned = [self, user = session->user.id] {
        if (!self)
            return true;
        if (self->stillSignedInAs(user))
            return false;
        // Without this the page would show the upload as still running to whoever is signed in
        // next.
        self->setUploading(false);
        return true;
    };
    // Uses self without a check, so it may be called only after abandoned() has returned false.
    auto failUpload = [self](const std::exception_ptr& error, bool report) {
        self->fail(error, report);
        Analytics::capture(Analytics::Event::resumeUploadFailed,
                           QVariantMap{{QStringLiteral("error"), describe(error)}});
        self->setUploading(false);
    };

    QString text;
    std::exception_ptr failure;
    try {
        text = co_await ResumeText::extractText(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (abandoned())
        co_return;
    if (failure) {
        // A file whose text cannot be extracted is shown to the user but not sent to the crash
        // reporter, unlike a failed insert.
        failUpload(failure, false);
        co_return;
    }

    QString newId;
    try {
        const QJsonValue inserted =
            co_await client->from(QStringLiteral("docs"))
                .insert(QJsonObject{{QStringLiteral("user_id"), userId},
                                    {QStringLiteral("doc_type"), QStringLiteral("custom")},
                                    {QStringLiteral("title"), QStringLiteral("Resume")},
                                    {QStringLiteral("summary"), filename},
                                    {QStringLiteral("content"), text},
                                    {QStringLiteral("icon"), QStringLiteral("doc.text")}})
                .select(QStringLiteral("id"))
                .single()
                .execute();
        // The id is checked here because the removal below relies on it to spare the new row.
        const auto id = json::string(inserted.toObject(), u"id");
        if (!id || !json::parseUuid(*id))
            throw BackendError::decoding(
                QStringLiteral("The new resume row came back without an id."));
        newId = *id;
    } catch (...) {
        failure = std::current_exception();
    }
    if (abandoned())
        co_return;
    if (failure) {
        failUpload(failure, true);
        co_return;
    }

    try {
        // The type and title filters keep the user's other documents, and the id filter keeps the
        // row just inserted. Rows left over from an earlier failed removal go too.
        co_await client->from(QStringLiteral("docs"))
            .remove()
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("doc_type"), "custom")
            .eq(QStringLiteral("title"), "Resume")
            .neq(QStringLiteral("id"), *json::parseUuid(newId))
            .execute();
    } catch (...) {
        // Reported but not shown, and the upload still counts as done, because the new resume is
        // already stored.
        CrashReporter::captureError(std::current_exception());
    }
    if (abandoned())
        co_return;
    // Counted by the same function as in loadResume; the analytics event gets this number and not
    // the text.
    const qint64 count = ResumeText::characterCount(text);
    self->setResume(ResumeInfo{filename, count});
    Analytics::capture(Analytics::Event::resumeUploaded,
                       QVariantMap{{QStringLiteral("chars"), count}});
    self->setUploading(false);
}

QCoro::Task<> AboutMeStore::removeResume() {
    QPointer<AboutMeStore> self(this);
    BackendClient* client = &client_;
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, client, &AboutMeStore::setErrorMessage);
    if (!session)
        co_return;
    self->setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        // Names no id, so it deletes all of the user's resume rows, including any that an upload
        // failed to clear away.
        co_await client->from(QStringLiteral("docs"))
            .remove()
            .eq(QStringLiteral("user_id"), json::uuidString(session->user.id))
            .eq(QStringLiteral("doc_type"), "custom")
            .eq(QStringLiteral("title"), "Resume")
            .execute();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->stillSignedInAs(session->user.id))
        co_return;
    if (failure) {
        self->fail(failure);
        co_return;
    }
    // Reached only after the backend has answered without an error; until then, and after a
    // failure, the page keeps showing the resume.
    self->setResume(std::nullopt);
    Analytics::capture(Analytics::Event::resumeDeleted);
}

namespace {
// Waits for the task and hands its converted result to done, if that is a function. The callers
// discard the returned task, but a QCoro coroutine runs on without it, and its frame owns done and
// convert. A dropped answer also reaches done, as false.
template <typename T>
QCoro::Task<> deliver(QCoro::Task<T> task, QJSValue done,
                      std::function<QJSValue(const T&)> convert) {
    T value = co_await task;
    if (done.isCallable())
        done.call({convert(value)});
}
}  // namespace

void AboutMeStore::startAddGoal(const QString& path, const QString& title, int timeframeDays,
                                const QJSValue& done) {
    // The type is spelled out because it cannot be deduced from a lambda passed as a
    // std::function. The view learns only whether a goal was added; the goal itself arrives
    // through the goals model.
    deliver<std::optional<Goal>>(
        addGoal(path, title, timeframeDays), done,
        [](const std::optional<Goal>& g) { return QJSValue(g.has_value()); });
}

void AboutMeStore::startUpdateGoalTitle(const QString& goalId, const QString& title,
                                        const QJSValue& done) {
    // QUuid::fromString returns the null id for text it cannot parse and does not throw.
    deliver<bool>(updateGoalTitle(QUuid::fromString(goalId), title), done,
                  [](const bool& ok) { return QJSValue(ok); });
}

void AboutMeStore::startSetGoalStatus(const QString& goalId, const QString& status,
                                      const QJSValue& done) {
    deliver<bool>(setGoalStatus(QUuid::fromString(goalId), status), done,
                  [](const bool& ok) { return QJSValue(ok); });
}

}  // namespace tessarine

#include "moc_AboutMeStore.cpp"
