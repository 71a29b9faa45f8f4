/*
 * Loads practice calls and scenarios from the backend, and creates, changes and deletes them there
 * and in two in-memory lists. `load` fetches calls first, because fetched scenarios take their
 * calls from that list, and then queues the pending analyses. A loaded call can therefore exist
 * twice, in `sessions_` and inside its scenario, and changes have to reach both copies. Work that
 * waits on a request keeps a `QPointer` to the store and usually the value of `generation_`, which
 * `reset` raises, so that a late answer can be told from a current one. Failures are kept as
 * `exception_ptr` and handled after the handler, where `co_await` is allowed again.
 */
#include "practice/RoleplayStore.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Assign.h"
#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "practice/RoleplayPayloads.h"
#include "practice/RoleplayTemplate.h"
#include "shared/StoreSession.h"

namespace tessarine {

namespace {

const Logger roleplayStoreLog{u"RoleplayStore"};

template <typename T>
QList<T> decodeRows(const QJsonValue& answer) {
    // An empty array is a valid answer and gives an empty list; an answer that is no array throws,
    // so callers can tell "no rows" from "unreadable".
    if (!answer.isArray())
        throw BackendError::decoding(QStringLiteral("The list could not be read."));
    QList<T> rows;
    // One row that cannot be read fails the whole list.
    for (const QJsonValue& row : answer.toArray())
        rows.append(T::fromJson(row));
    return rows;
}

// The pointer leads into the given list and holds only until that list changes or goes away, so it
// must not be kept across a `co_await`. Calling the non-const `begin()` detaches a shared list
// first, so writing through the pointer changes the caller's copy and leaves other holders' data
// alone.
template <typename T>
T* findById(QList<T>& list, const QUuid& id) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
    return it == list.end() ? nullptr : &*it;
}

QList<RoleplayScenario> newestFirst(QList<RoleplayScenario> scenarios) {
    // A stable sort keeps scenarios with equal creation times in the order they had in the list
    // passed in.
    std::stable_sort(scenarios.begin(), scenarios.end(),
                     [](const RoleplayScenario& a, const RoleplayScenario& b) {
                         return a.createdAt > b.createdAt;
                     });
    return scenarios;
}

}  // namespace

// Members are initialised in the order they are declared, so `options_` has taken over the
// argument before `service_` reads the token server from it. Declaring `service_` ahead of
// `options_` would make it read an unset member. The client is held by reference and has to
// outlive the store.
RoleplayStore::RoleplayStore(BackendClient& client, Options options, QObject* parent)
    : QObject(parent),
      client_(client),
      options_(std::move(options)),
      service_(client, options_.tokenServer) {}

QDateTime RoleplayStore::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

// Replaces the whole list and always signals, even for equal contents. Callers change a copy and
// hand it over here, so listeners never see a half-made change.
void RoleplayStore::setSessions(QList<RoleplaySession> sessions) {
    sessions_ = std::move(sessions);
    emit sessionsChanged();
}

void RoleplayStore::setScenarios(QList<RoleplayScenario> scenarios) {
    scenarios_ = std::move(scenarios);
    emit scenariosChanged();
}

void RoleplayStore::setLoading(bool value) {
    assignAndNotify(this, isLoading_, value, &RoleplayStore::isLoadingChanged);
}

void RoleplayStore::setErrorMessage(const std::optional<QString>& text) {
    assignAndNotify(this, errorMessage_, text, &RoleplayStore::errorMessageChanged);
}

void RoleplayStore::report(const std::exception_ptr& error) {
    CrashReporter::captureError(error, QStringLiteral("roleplay_store"));
}

void RoleplayStore::reset() {
    // Raised before the lists are emptied, so requests already under way fail `isCurrent` when
    // they come back. For example, a fetch begun at generation 4 finds 5 and leaves the lists
    // alone.
    ++generation_;
    setSessions({});
    setScenarios({});
    // The ids in `analyzingSessionIDs_` are left in place: a running analysis takes its own id out
    // when it ends, also when its result is dropped.
    analysisErrors_.clear();
    setErrorMessage(std::nullopt);
}

void RoleplayStore::load() {
    // The task is dropped on purpose: a QCoro coroutine starts at once and runs on without its
    // task object, which lets QML call this as a plain function.
    runLoad();
}

QCoro::Task<> RoleplayStore::runLoad() {
    QPointer<RoleplayStore> self(this);
    // A failed fetch does not throw out of `fetchSessions`, so the load goes on to the scenarios
    // with whatever `sessions_` then holds.
    co_await fetchSessions();
    if (!self)
        co_return;
    co_await fetchScenarios();
    if (!self)
        co_return;
    // Comes last because an analysis reads its scenario's evaluation criteria from `scenarios_`.
    analyzePendingSessions();
}

// Tries the filtered query first and falls back to the whole table if that throws, whether from
// the request or from decoding. Only the second failure is reported and shown. On failure the
// earlier list stays.
QCoro::Task<> RoleplayStore::fetchSessions() {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    setLoading(true);
    setErrorMessage(std::nullopt);
    std::optional<QList<RoleplaySession>> loaded;
    std::exception_ptr failure;
    try {
        // Assigned only once the complete answer is decoded, so an empty `loaded` below means that
        // this attempt failed.
        loaded = decodeRows<RoleplaySession>(co_await client_.from(sessionsTable)
                                                 .select(QStringLiteral("*"))
                                                 .eq(QStringLiteral("session_kind"), "live")
                                                 .order(QStringLiteral("created_at"), false)
                                                 .execute());
    } catch (...) {
    }
    if (!self)
        co_return;
    // The second request stands outside the handler above because `co_await` may not be used
    // inside a `catch` block.
    if (!loaded) {
        // The filter may be what the backend refuses: read the whole table and filter here.
        try {
            QList<RoleplaySession> all =
                decodeRows<RoleplaySession>(co_await client_.from(sessionsTable)
                                                .select(QStringLiteral("*"))
                                                .order(QStringLiteral("created_at"), false)
                                                .execute());
            all.removeIf([](const RoleplaySession& s) { return s.sessionKind != u"live"; });
            loaded = std::move(all);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    if (isCurrent(generation)) {
        if (loaded) {
            setSessions(std::move(*loaded));
            // Has to follow `setSessions`, as it works on the list just stored.
            recoverStuckAnalyses();
        } else {
            // `failure` is set whenever `loaded` is empty here: the fallback either fills the list
            // or stores its exception.
            report(failure);
            setErrorMessage(describe(failure));
        }
    }
    // Outside the generation check, so an answer dropped after a reset still ends the loading
    // state.
    setLoading(false);
}

// Marks calls as failed whose analysis was left unfinished, for instance when the application quit
// during it. The change is made in memory only and nothing is sent to the backend. Scenarios
// attached afterwards copy the corrected status from `sessions_`.
void RoleplayStore::recoverStuckAnalyses() {
    // With the limit of 300 seconds and a time of 12:10:00 the cut-off is 12:05:00: a call last
    // updated at 12:04:59 is marked failed, one updated at exactly 12:05:00 is not.
    const QDateTime cutOff = now().addSecs(-qint64(stuckAnalysisSeconds));
    QList<RoleplaySession> sessions = sessions_;
    bool changed = false;
    for (RoleplaySession& s : sessions) {
        // An analysis this store is still running is exempt however long it takes, since its own
        // end will set the status.
        if (s.analysisStatus == InsightsStatus::Analyzing && !analyzingSessionIDs_.contains(s.id) &&
            s.updatedAt < cutOff) {
            s.analysisStatus = InsightsStatus::Failed;
            changed = true;
        }
    }
    if (changed)
        setSessions(std::move(sessions));
}

void RoleplayStore::analyzePendingSessions() {
    const QList<RoleplaySession> snapshot = sessions_;
    QPointer<RoleplayStore> self(this);
    for (const RoleplaySession& s : snapshot) {
        if (s.analysisStatus != InsightsStatus::Pending || !s.hasTranscript())
            continue;
        // Each analysis starts from the event loop after this function has returned, so the loop
        // does not run their first steps, which signal list changes. The lambda holds its own copy
        // of the call, and giving `this` as context drops the timer if the store is destroyed
        // first.
        QTimer::singleShot(0, this, [self, s] {
            if (self)
                self->analyzeSession(s);
        });
    }
}

// The parameters are taken by value because the coroutine outlives the calling expression, and
// references to temporaries would dangle after the first wait. The generation comes from the
// caller, so that its earlier wait for the sign-in and this request count as one operation.
template <class Row>
QCoro::Task<std::optional<Row>> RoleplayStore::insertRow(QString table, QJsonObject payload,
                                                         quint64 generation) {
    QPointer<RoleplayStore> self(this);
    std::optional<Row> row;
    std::exception_ptr failure;
    try {
        // Asking for the row back gives the caller the stored record, including values the backend
        // filled in, such as its id.
        row = Row::fromJson(co_await client_.from(table)
                                .insert(payload)
                                .select(QStringLiteral("*"))
                                .single()
                                .execute());
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure, so an error belonging to an earlier sign-in is neither reported
    // nor shown.
    if (!self || !isCurrent(generation))
        co_return std::nullopt;
    if (failure) {
        report(failure);
        setErrorMessage(describe(failure));
        co_return std::nullopt;
    }
    co_return row;
}

// Inserts the call, then puts it into `sessions_` and into its scenario, whose status may change
// on the way. Gives nothing if there is no sign-in, the insert fails or a reset comes before the
// row is stored; after that the row is returned even if the later steps are cut short.
QCoro::Task<std::optional<RoleplaySession>> RoleplayStore::saveSession(NewPracticeSession call) {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, &client_, &RoleplayStore::setErrorMessage);
    if (!session || !isCurrent(generation))
        co_return std::nullopt;

    QString title = call.title;
    // A title that was given is kept. An empty one becomes the built-in template's title, or
    // "Practice " with the local date and time if there is no template id or it matches no
    // built-in template.
    if (title.isEmpty()) {
        const auto builtIn =
            call.templateId ? RoleplayTemplate::templateWithId(*call.templateId) : std::nullopt;
        title = builtIn ? builtIn->title
                        : QStringLiteral("Practice ") +
                              DateText::mediumDateShortTime(QDateTime::currentDateTime());
    }
    std::optional<qint64> number;
    if (call.scenarioId) {
        // The call's number within its scenario, counted from the loaded calls: with two of them
        // already in the list the new one gets 3, with none it gets 1. A call without a scenario
        // has no number.
        number = 1 + std::count_if(
                         sessions_.begin(), sessions_.end(),
                         [&](const RoleplaySession& s) { return s.scenarioId == call.scenarioId; });
    }
    // The values are matched by position, so their order has to follow the fields of
    // `SessionInsert`.
    RoleplayPayloads::SessionInsert payload{
        session->user.id, call.prompt,     title,           call.transcript, call.segments,
        call.duration,    call.templateId, call.scenarioId, number,          call.audioFileName};
    const std::optional<RoleplaySession> row =
        co_await insertRow<RoleplaySession>(sessionsTable, payload.toJson(), generation);
    if (!row)
        co_return std::nullopt;
    QList<RoleplaySession> sessions = sessions_;
    // Goes to the front, in keeping with the newest-first order in which the calls are fetched.
    sessions.prepend(*row);
    setSessions(std::move(sessions));
    if (call.scenarioId) {
        RoleplayScenario* scenario = findById(scenarios_, *call.scenarioId);
        // A saved call turns a suggested scenario into an active one; a scenario in another state,
        // such as completed, keeps it.
        if (scenario && scenario->status == ScenarioStatus::Suggested) {
            co_await updateScenarioStatus(*call.scenarioId, ScenarioStatus::Active);
            // The call itself is already stored, so its row is still returned, but the lists now
            // belong to someone else and are left alone.
            if (!self || !isCurrent(generation))
                co_return row;
            QList<RoleplayScenario> scenarios = scenarios_;
            // Looked up again because `scenarios_` may have been replaced during the wait, which
            // would leave the earlier `scenario` pointer dangling.
            if (RoleplayScenario* again = findById(scenarios, *call.scenarioId))
                again->status = ScenarioStatus::Active;
            setScenarios(std::move(scenarios));
        }
        QList<RoleplayScenario> scenarios = scenarios_;
        if (RoleplayScenario* target = findById(scenarios, *call.scenarioId)) {
            target->sessions.prepend(*row);
            setScenarios(std::move(scenarios));
        }
    }
    Analytics::capture(
        Analytics::Event::roleplaySessionCreated,
        QVariantMap{{"duration_seconds", json::truncatedInteger(call.duration).value_or(0)},
                    {"has_transcript", !call.transcript.isEmpty()},
                    {"has_scenario", call.scenarioId.has_value()}});
    co_return row;
}

QCoro::Task<bool> RoleplayStore::removeRow(QString table, QUuid id) {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await client_.from(table).remove().eq(QStringLiteral("id"), id).execute();
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale answer counts as false even if the row was deleted, which keeps callers from
    // touching lists filled since the reset.
    if (!self || !isCurrent(generation))
        co_return false;
    if (failure) {
        report(failure);
        setErrorMessage(describe(failure));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> RoleplayStore::deleteSession(RoleplaySession session) {
    // The backend goes first: if it refuses, the call stays in both lists and its recording stays
    // on disk.
    if (!co_await removeRow(sessionsTable, session.id))
        co_return;
    QList<RoleplaySession> sessions = sessions_;
    sessions.removeIf([&](const RoleplaySession& s) { return s.id == session.id; });
    setSessions(std::move(sessions));
    if (session.scenarioId) {
        QList<RoleplayScenario> scenarios = scenarios_;
        if (RoleplayScenario* scenario = findById(scenarios, *session.scenarioId)) {
            scenario->sessions.removeIf(
                [&](const RoleplaySession& s) { return s.id == session.id; });
            setScenarios(std::move(scenarios));
        }
    }
    // Only a bare file name is joined to the recordings folder, so nothing else is ever removed.
    if (const auto path = session.audioFileURL(); path && QFile::exists(*path))
        QFile::remove(*path);
    Analytics::capture(Analytics::Event::roleplaySessionDeleted);
}

std::optional<QString> RoleplayStore::analysisError(const QUuid& sessionId) const {
    // A const lookup, so asking about an unknown call adds no empty entry to the table.
    const auto it = analysisErrors_.constFind(sessionId);
    if (it == analysisErrors_.constEnd())
        return std::nullopt;
    return *it;
}

// Runs one analysis from request to stored result. The status goes to analyzing at once and ends
// as ready or failed, in the lists as well as in the backend. The call is passed by value, so the
// analysis keeps working on the same transcript if the list is replaced meanwhile.
QCoro::Task<> RoleplayStore::analyzeSession(RoleplaySession session) {
    if (analyzingSessionIDs_.contains(session.id))
        co_return;
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    const QUuid id = session.id;
    // Entered before the first wait, so a second request for the same call returns at the check
    // above. Each way out while the store exists has to remove the id again, or the call could not
    // be analysed any more.
    analyzingSessionIDs_.insert(id);
    // Cleared before the status change below signals, so a listener reading the error then does
    // not get the previous attempt's text.
    analysisErrors_.remove(id);
    setErrorMessage(std::nullopt);
    Analytics::capture(Analytics::Event::roleplayAnalysisRequested);
    // Shown in the lists before the backend is told, so the page reacts without waiting. If the
    // write fails, that is reported and the analysis goes on.
    applyAnalysisStatus(id, InsightsStatus::Analyzing);
    co_await updateAnalysisStatus(id, InsightsStatus::Analyzing);
    if (!self)
        co_return;
    // Stays empty for a call without a scenario, or with one that is not loaded; the analysis then
    // runs without criteria.
    QStringList criteria;
    if (session.scenarioId) {
        if (RoleplayScenario* scenario = findById(scenarios_, *session.scenarioId))
            criteria = scenario->evaluationCriteria;
    }
    std::exception_ptr failure;
    std::optional<RoleplayAnalysis> analysis;
    // Saving is part of the same attempt: a result that cannot be stored is treated as a failed
    // analysis, not shown as ready and lost at the next load.
    try {
        analysis = co_await service_.analyzeSession(session, criteria);
        if (self && isCurrent(generation))
            co_await saveAnalysis(id, *analysis);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // An analysis of an earlier sign-in writes nothing more and changes no list.
    if (!isCurrent(generation)) {
        // The id is released even though the result is dropped, since the set survives a reset.
        analyzingSessionIDs_.remove(id);
        co_return;
    }
    if (!failure) {
        QList<RoleplaySession> sessions = sessions_;
        if (RoleplaySession* s = findById(sessions, id)) {
            s->analysis = analysis;
            s->analysisStatus = InsightsStatus::Ready;
            setSessions(std::move(sessions));
        }
        // `saveAnalysis` updates `sessions_` alone, so the copy inside the scenario is brought up
        // to date here.
        if (session.scenarioId) {
            QList<RoleplayScenario> scenarios = scenarios_;
            if (RoleplayScenario* scenario = findById(scenarios, *session.scenarioId)) {
                if (RoleplaySession* s = findById(scenario->sessions, id)) {
                    s->analysis = analysis;
                    s->analysisStatus = InsightsStatus::Ready;
                    setScenarios(std::move(scenarios));
                }
            }
        }
        Analytics::capture(Analytics::Event::roleplayAnalysisCompleted);
        analyzingSessionIDs_.remove(id);
        co_return;
    }
    report(failure);
    const QString text = describe(failure);
    roleplayStoreLog(QStringLiteral("Analysis failed: ") + text);
    // Stored before the failed status is applied further down, so the text is already there when
    // that change is signalled.
    analysisErrors_.insert(id, text);
    setErrorMessage(text);
    // The session stays this analysis's until its failure is written: a retry meanwhile would
    // have its status overwritten with "failed" while it runs.
    co_await updateAnalysisStatus(id, InsightsStatus::Failed);
    if (!self)
        co_return;
    if (isCurrent(generation)) {
        applyAnalysisStatus(id, InsightsStatus::Failed);
        Analytics::capture(Analytics::Event::roleplayAnalysisFailed);
    }
    analyzingSessionIDs_.remove(id);
}

// Sets the status of the call in both places where it may be held and signals just the lists that
// changed. An unknown id changes nothing and signals nothing.
void RoleplayStore::applyAnalysisStatus(const QUuid& sessionId, InsightsStatus status) {
    // Written in place, found before writing: a list no one else holds is not copied, and only
    // the scenario holding the call copies its own sessions, so one call's status copies
    // neither every call nor every scenario's sessions.
    const auto indexIn = [&sessionId](const QList<RoleplaySession>& list) -> qsizetype {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == sessionId)
                return i;
        return -1;
    };
    if (const qsizetype i = indexIn(sessions_); i >= 0) {
        sessions_[i].analysisStatus = status;
        emit sessionsChanged();
    }
    bool changed = false;
    for (qsizetype n = 0; n < scenarios_.size(); ++n) {
        // `std::as_const` picks the reading `operator[]`; the non-const one would detach a shared
        // list even when this scenario does not hold the call.
        const qsizetype i = indexIn(std::as_const(scenarios_)[n].sessions);
        if (i < 0)
            continue;
        scenarios_[n].sessions[i].analysisStatus = status;
        changed = true;
    }
    if (changed)
        emit scenariosChanged();
}

// Never lets a failed request through to the caller: it is reported and dropped. `analyzeSession`
// relies on this, as it awaits the write outside its `try` block.
QCoro::Task<> RoleplayStore::updateAnalysisStatus(QUuid sessionId, InsightsStatus status) {
    QPointer<RoleplayStore> self(this);
    try {
        co_await client_.from(sessionsTable)
            .update(RoleplayPayloads::sessionStatus(status, now()))
            .eq(QStringLiteral("id"), sessionId)
            .execute();
    } catch (...) {
        if (self)
            report(std::current_exception());
    }
}

// Unlike the status writes, this lets failures through, so that `analyzeSession` can turn them
// into a failed analysis. On success the row read back replaces the whole entry in `sessions_`,
// not just its analysis.
QCoro::Task<RoleplaySession> RoleplayStore::saveAnalysis(QUuid sessionId,
                                                         RoleplayAnalysis analysis) {
    QPointer<RoleplayStore> self(this);
    const RoleplaySession row =
        RoleplaySession::fromJson(co_await client_.from(sessionsTable)
                                      .update(RoleplayPayloads::analysis(analysis, now()))
                                      .eq(QStringLiteral("id"), sessionId)
                                      .select(QStringLiteral("*"))
                                      .single()
                                      .execute());
    if (self) {
        QList<RoleplaySession> sessions = sessions_;
        if (RoleplaySession* s = findById(sessions, sessionId)) {
            *s = row;
            setSessions(std::move(sessions));
        }
    }
    co_return row;
}

void RoleplayStore::attachSessions(QList<RoleplayScenario>& scenarios,
                                   const QList<RoleplaySession>& sessions) {
    // One pass over the sessions, grouped by scenario in their list order, then a stable sort.
    QHash<QUuid, QList<RoleplaySession>> byScenario;
    // With calls listed as c3 (A), c2 (B), c1 (A), the groups are A: c3, c1 and B: c2; the sort
    // below then makes A: c1, c3. Calls without a scenario are passed over.
    for (const RoleplaySession& s : sessions)
        if (s.scenarioId)
            byScenario[*s.scenarioId].append(s);
    for (RoleplayScenario& scenario : scenarios) {
        // `value` gives an empty list for a scenario without calls, and since the result is
        // assigned, calls attached earlier are replaced and not added to.
        QList<RoleplaySession> own = byScenario.value(scenario.id);
        std::stable_sort(own.begin(), own.end(),
                         [](const RoleplaySession& a, const RoleplaySession& b) {
                             return a.createdAt < b.createdAt;
                         });
        scenario.sessions = std::move(own);
    }
}

QCoro::Task<> RoleplayStore::fetchScenarios() {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    std::optional<QList<RoleplayScenario>> loaded;
    std::exception_ptr failure;
    try {
        loaded = decodeRows<RoleplayScenario>(co_await client_.from(scenariosTable)
                                                  .select(QStringLiteral("*"))
                                                  .order(QStringLiteral("priority"), true)
                                                  .order(QStringLiteral("created_at"), false)
                                                  .execute());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return;
    // The previous scenarios stay in the list when the new ones cannot be loaded.
    if (!loaded) {
        report(failure);
        setErrorMessage(describe(failure));
        co_return;
    }
    // Uses the calls loaded at this moment, after the wait, which is why `runLoad` fetches them
    // first. Attaching before `setScenarios` means one signal for the finished list.
    attachSessions(*loaded, sessions_);
    setScenarios(std::move(*loaded));
}

QCoro::Task<std::optional<RoleplayScenario>> RoleplayStore::createScenario(NewScenario scenario) {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, &client_, &RoleplayStore::setErrorMessage);
    if (!session || !isCurrent(generation))
        co_return std::nullopt;
    RoleplayPayloads::ScenarioInsert payload = scenario;
    // The owner comes from the sign-in and overwrites any user id the caller may have put into the
    // scenario.
    payload.userId = session->user.id;
    const std::optional<RoleplayScenario> row =
        co_await insertRow<RoleplayScenario>(scenariosTable, payload.toJson(), generation);
    if (!row)
        co_return std::nullopt;
    QList<RoleplayScenario> scenarios = scenarios_;
    scenarios.prepend(*row);
    setScenarios(std::move(scenarios));
    co_return row;
}

// A failure is reported but not passed on, so callers cannot tell it from success and go on to
// change the list either way.
QCoro::Task<> RoleplayStore::updateScenarioStatus(QUuid scenarioId, ScenarioStatus status) {
    QPointer<RoleplayStore> self(this);
    try {
        co_await client_.from(scenariosTable)
            .update(RoleplayPayloads::scenarioStatus(status, now()))
            .eq(QStringLiteral("id"), scenarioId)
            .execute();
    } catch (...) {
        if (self)
            report(std::current_exception());
    }
}

QCoro::Task<> RoleplayStore::dismissScenario(QUuid scenarioId) {
    // Hands on the task of `markScenario` without being a coroutine itself.
    return markScenario(scenarioId, ScenarioStatus::Dismissed);
}

QCoro::Task<> RoleplayStore::completeScenario(QUuid scenarioId) {
    return markScenario(scenarioId, ScenarioStatus::Completed);
}

QCoro::Task<> RoleplayStore::markScenario(QUuid scenarioId, ScenarioStatus status) {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    co_await updateScenarioStatus(scenarioId, status);
    if (!self || !isCurrent(generation))
        co_return;
    // Copied after the wait, so changes made to the list in the meantime are kept. A scenario
    // deleted meanwhile is not found and nothing is signalled.
    QList<RoleplayScenario> scenarios = scenarios_;
    if (RoleplayScenario* s = findById(scenarios, scenarioId)) {
        s->status = status;
        setScenarios(std::move(scenarios));
    }
}

QCoro::Task<> RoleplayStore::deleteScenario(QUuid scenarioId) {
    if (!co_await removeRow(scenariosTable, scenarioId))
        co_return;
    QList<RoleplayScenario> scenarios = scenarios_;
    // Calls made for the scenario stay in `sessions_` with their scenario id; only the scenario
    // and the copies it holds leave memory.
    scenarios.removeIf([&](const RoleplayScenario& s) { return s.id == scenarioId; });
    setScenarios(std::move(scenarios));
}

QCoro::Task<std::optional<QString>> RoleplayStore::generateScenarios(QUuid meetingId) {
    QPointer<RoleplayStore> self(this);
    std::exception_ptr failure;
    try {
        co_await service_.generateScenarios(meetingId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        report(failure);
        const QString text = describe(failure);
        roleplayStoreLog(QStringLiteral("Scenario generation failed: ") + text);
        // The text goes to the caller and not into `errorMessage`. A failure of the reload below
        // takes the other way: it is shown there, and this function returns nothing.
        co_return text;
    }
    co_await fetchScenarios();
    co_return std::nullopt;
}

QCoro::Task<std::optional<RoleplayScenario>> RoleplayStore::generateJobScenario(
    QUuid jobId, std::optional<JobQuestion> question) {
    QPointer<RoleplayStore> self(this);
    const quint64 generation = generation_;
    std::exception_ptr failure;
    try {
        co_await service_.generateJobScenario(
            jobId, question ? std::optional<QString>(question->id) : std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return std::nullopt;
    if (failure) {
        report(failure);
        const QString text = describe(failure);
        roleplayStoreLog(QStringLiteral("Job scenario generation failed: ") + text);
        setErrorMessage(text);
        co_return std::nullopt;
    }
    // The new scenario is not taken from the service's answer; the list is loaded again and
    // searched for it.
    co_await fetchScenarios();
    if (!self || !isCurrent(generation))
        co_return std::nullopt;
    QList<RoleplayScenario> matching;
    for (const RoleplayScenario& s : scenarios_) {
        // Scenarios without a source context cannot be tied to a job. With a question its id must
        // match too; without one, any scenario of the job qualifies.
        if (!s.sourceContext || s.sourceContext->jobId != jobId)
            continue;
        if (question && s.sourceContext->questionId != question->id)
            continue;
        matching.append(s);
    }
    // Several scenarios may match after repeated generation: of two made at 10:00 and 10:05 the
    // one from 10:05 is returned.
    matching = newestFirst(std::move(matching));
    if (matching.isEmpty())
        co_return std::nullopt;
    co_return matching.first();
}

QList<RoleplayScenario> RoleplayStore::openScenarios() const {
    QList<RoleplayScenario> out;
    for (const RoleplayScenario& s : scenarios_)
        if (isOpen(s.status))
            out.append(s);
    // Sorted here because `scenarios_` is fetched by priority before creation time. The result is
    // a copy, so changing it does not touch the store.
    return newestFirst(std::move(out));
}

QList<RoleplayScenario> RoleplayStore::completedScenarios() const {
    QList<RoleplayScenario> out;
    for (const RoleplayScenario& s : scenarios_)
        if (s.status == ScenarioStatus::Completed)
            out.append(s);
    return newestFirst(std::move(out));
}

}  // namespace tessarine

#include "moc_RoleplayStore.cpp"
