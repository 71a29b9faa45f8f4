/*
 * Decides when to ask the backend for a new brief, keeps one request under way at a time, and
 * settles on a meeting type and role. Transcript changes, the pane opening and the user's choices
 * lead to requestRefresh, which drops the ask, puts it off or hands it to performRefresh. The
 * reply passes through apply and then finishRequest, which takes up an ask that came meanwhile.
 * Waits and requests run as detached coroutines that hold weak pointers and their own cancellation
 * source, so they must check both after each wait. The `changed` signal rebuilds the rows from the
 * state.
 */
#include "livemeeting/LiveBriefModel.h"

#include <QPointer>
#include <QScopeGuard>
#include <QVariantMap>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

namespace tessarine {
namespace {

BackendClient*& defaultClient() {
    static BackendClient* client = nullptr;
    return client;
}

// The const is cast away only because the pointer's type needs it; the recording is used as const
// again wherever the pointer is read.
QPointer<LiveRecording> weak(const LiveRecording& recording) {
    return QPointer<LiveRecording>(const_cast<LiveRecording*>(&recording));
}

QString quotedList(const QStringList& items) {
    QStringList quoted;
    for (const QString& s : items)
        quoted.append(u'"' + s + u'"');
    return u'[' + quoted.join(u", "_qs) + u']';
}

}  // namespace

// Read in the constructor only, so a model that already exists keeps the client it started with.
void LiveBriefModel::setDefaultClient(BackendClient* client) {
    defaultClient() = client;
}

LiveBriefModel::LiveBriefModel(QObject* parent)
    : QObject(parent),
      isPrivateMode([] { return LocalAISettings::isPrivateMode(); }),
      client_(defaultClient() ? *defaultClient() : SupabaseConfig::client()),
      sessionId_(QUuid::createUuid()) {
    // Connected in the constructor, ahead of outside listeners, so directly connected ones find
    // the rows already rebuilt.
    connect(this, &LiveBriefModel::changed, this, &LiveBriefModel::updateRows);
}

LiveBriefModel::~LiveBriefModel() {
    // Work under way sees the model gone and drops its outcome.
    if (inFlight_)
        inFlight_->cancel();
    if (trailing_)
        trailing_->cancel();
}

void LiveBriefModel::write(const QString& line) const {
    if (log) {
        log(u"[LiveBrief] "_qs + line);
        return;
    }
    logLine(u"LiveBrief", line);
}

void LiveBriefModel::cancelTrailing() {
    // Cancel first, then drop: the coroutine holds its own copy of the source and learns of the
    // end only through it. An empty trailing_ then means that a new wait may be booked.
    if (trailing_)
        trailing_->cancel();
    trailing_.reset();
}

void LiveBriefModel::cancelInFlight() {
    if (inFlight_)
        inFlight_->cancel();
    inFlight_.reset();
}

// Both coroutines are cancelled before the state is cleared, so no late reply lands in the new
// session. With the start time gone the next refresh need not wait for the spacing, and with the
// fingerprint at zero any finished line counts as new. The pane's visibility is kept.
void LiveBriefModel::reset() {
    cancelInFlight();
    cancelTrailing();
    brief_.reset();
    classification_.reset();
    lastUpdated_.reset();
    lastError_.reset();
    locked_ = userSetType_ = isRefreshing_ = false;
    refreshCount_ = 0;
    sessionId_ = QUuid::createUuid();
    sentFingerprint_ = {};
    lastRefreshStart_.reset();
    pendingRefresh_ = false;
    sameAnswerStreak_ = 0;
    lastAnswer_.reset();
    answerCounts_.clear();
    emit changed();
}

// The brief, the classification and the sent fingerprint stay, so the pane keeps its content and
// an unchanged transcript does not set off a request by itself.
void LiveBriefModel::cancel() {
    cancelInFlight();
    cancelTrailing();
    isRefreshing_ = false;
    emit changed();
}

void LiveBriefModel::transcriptChanged(const QList<LiveTranscriptLine>& lines,
                                       const LiveRecording& recording) {
    if (isPrivateMode())
        return;
    if (!isVisible_ || !recording.isRecording())
        return;
    // Tentative lines leave the fingerprint alone, so live corrections cost no request. After
    // sending at 3 lines and 120 characters, a finished line of 15 makes it 4 and 135 and asks for
    // a refresh.
    if (fingerprints_.of(lines) != sentFingerprint_)
        requestRefresh(recording, false);
}

void LiveBriefModel::setPaneVisible(bool visible, const LiveRecording& recording) {
    if (visible == isVisible_)
        return;
    // Set before anything below, since requestRefresh refuses while the pane counts as hidden.
    isVisible_ = visible;
    write(u"pane visible: "_qs + (visible ? u"true"_qs : u"false"_qs));
    if (!visible) {
        // Hiding drops only the booked wait; a request already sent runs on and its reply is
        // applied.
        cancelTrailing();
        return;
    }
    if (isPrivateMode() || !recording.isRecording())
        return;
    // Changes that came while the pane was hidden were ignored, so they are caught up with here.
    if (fingerprints_.of(recording.liveTranscript()) != sentFingerprint_)
        requestRefresh(recording, false);
}

void LiveBriefModel::setMeetingType(const QString& type, const std::optional<QString>& role,
                                    const LiveRecording& recording) {
    // The request under way still carries the earlier choice, and its reply could overwrite the
    // new one. A cancelled request skips finishRequest, so the two flags are put back by hand.
    cancelInFlight();
    isRefreshing_ = false;
    pendingRefresh_ = false;
    classification_ = Classification{type, 1.0, role, role ? 1.0 : 0.0};
    userSetType_ = true;
    // Locked when nothing is left to find out: a role was given, or the type has none, as with
    // "general". "standup" without a role stays open, so that replies can still supply the role.
    locked_ = role.has_value() || roles(type).isEmpty();
    sameAnswerStreak_ = 0;
    lastAnswer_.reset();
    answerCounts_.clear();
    emit changed();
    // The choice asks for a brief at once, recording or not (the pane still shows the stopped
    // meeting's brief); only private mode is checked here too, unlike the other paths into a
    // refresh: the user's choice must never send a private meeting's transcript out.
    if (isPrivateMode())
        return;
    requestRefresh(recording, true);
}

// Forcing skips only the spacing; a hidden pane or a request under way still holds the ask back.
void LiveBriefModel::requestRefresh(const LiveRecording& recording, bool force) {
    if (!isVisible_) {
        write(u"refresh skipped: pane not on screen"_qs);
        return;
    }
    if (inFlight_) {
        // However many asks come during a request, they fold into this one flag, and finishRequest
        // makes a single new ask of them.
        pendingRefresh_ = true;
        return;
    }
    if (lastRefreshStart_ && !force) {
        const double passed = double(lastRefreshStart_->msecsTo(now())) / 1000.0;
        if (passed < spacingSeconds) {
            // One booked wait serves all asks until it ends, because the transcript is read only
            // then. Were the spacing 20 seconds with 5 passed, the wait would be 15.
            if (trailing_)
                return;
            trailing_.emplace();
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(spacingSeconds - passed));
            // Everything is passed as a parameter and nothing captured: parameters are kept in the
            // coroutine's frame, while captures would die with the lambda at the end of this
            // statement.
            [](QPointer<LiveBriefModel> self, QPointer<LiveRecording> state,
               CancellationSource source, std::chrono::nanoseconds wait) -> QCoro::Task<> {
                const bool slept = co_await self->sleep(wait, source.token());
                if (!slept || !self || source.isCancelled())
                    co_return;
                // Emptied before asking again; otherwise a wait that ended slightly early would
                // find itself still booked above, and the ask would be lost.
                self->trailing_.reset();
                if (state)
                    self->requestRefresh(*state, false);
            }(this, weak(recording), *trailing_, wait);
            return;
        }
    }
    // This refresh sends the latest transcript, which makes a booked one needless.
    cancelTrailing();
    performRefresh(recording);
}

std::optional<livebrief::Request> LiveBriefModel::makeRequest(
    const LiveRecording& recording) const {
    livebrief::Request r;
    r.transcript = livebrief::finishedTranscript(recording.liveTranscript());
    // Counted only as far as the minimum: the fingerprint already counts the whole transcript.
    if (graphemeCount(r.transcript, minimumCharacters) < minimumCharacters)
        return std::nullopt;
    r.title = recording.liveMeetingTitle();
    r.notes = recording.meetingNotes();
    r.attendeeCount = livebrief::attendeeCount(recording.liveCalendarContext());
    r.scheduledMinutes = livebrief::scheduledMinutes(recording.liveCalendarContext());
    r.elapsedSeconds = livebrief::elapsedSeconds(recording.recordingStartTime(), now());
    if (classification_) {
        r.meetingType = classification_->meetingType;
        r.meetingRole = classification_->meetingRole;
    }
    r.locked = locked_;
    r.lockType = userSetType_;
    r.previous = brief_;
    r.sessionId = sessionId_;
    return r;
}

void LiveBriefModel::performRefresh(const LiveRecording& recording) {
    const auto request = makeRequest(recording);
    if (!request) {
        // Counted again in full for the log, as makeRequest stops at the minimum. Neither the
        // fingerprint nor the start time has been touched, so a transcript that is too short uses
        // up no spacing.
        const qsizetype count =
            graphemeCount(livebrief::finishedTranscript(recording.liveTranscript()));
        write(u"refresh skipped: "_qs + QString::number(count) +
              u" chars of finished transcript, need 200"_qs);
        return;
    }
    // Taken when the request is made, so lines finished during it count as new. It stays after a
    // failure too, so the same text does not by itself bring a second try.
    sentFingerprint_ = fingerprints_.of(recording.liveTranscript());
    lastRefreshStart_ = now();
    isRefreshing_ = true;
    // Filled before the signal goes out, so that a listener asking for a refresh only sets the
    // pending flag.
    inFlight_.emplace();
    emit changed();
    // Written straight to bytes: a 3-hour transcript is over a megabyte, and building a JSON
    // object of it first copies it once more.
    [](QPointer<LiveBriefModel> self, QPointer<LiveRecording> state, BackendClient* client,
       QByteArray body, CancellationSource source, qint64 elapsed) -> QCoro::Task<> {
        std::optional<Response> reply;
        std::optional<QString> error;
        try {
            const QJsonValue value = co_await client->invokeEncoded(
                u"live-brief"_qs, std::move(body), {}, source.token());
            reply = livebrief::decodeResponse(value);
        } catch (...) {
            // A failed call and a reply that does not decode both end here as a text for apply;
            // nobody awaits this task, so an exception let out would reach no one.
            error = describe(std::current_exception());
            if (self)
                self->write(u"request failed: "_qs + *error);
        }
        // The model may have gone during the wait. A cancelled request must not reach
        // finishRequest either: inFlight_ may by now belong to a newer request, which would be
        // dropped.
        if (!self || source.isCancelled())
            co_return;
        self->apply(reply, error, double(elapsed));
        self->finishRequest(state.data());
    }(this, weak(recording), &client_, request->encoded(), *inFlight_, request->elapsedSeconds);
}

void LiveBriefModel::finishRequest(const LiveRecording* recording) {
    // Has to be empty before the ask below, which would otherwise only set the pending flag again.
    // That ask is not forced, so it keeps the spacing, measured from the last request's start.
    inFlight_.reset();
    isRefreshing_ = false;
    emit changed();
    if (pendingRefresh_) {
        pendingRefresh_ = false;
        if (recording)
            requestRefresh(*recording, false);
    }
}

void LiveBriefModel::apply(const std::optional<Response>& reply,
                           const std::optional<QString>& error, double elapsed) {
    // A failure leaves the brief in place and only sets the error. A null body comes with neither
    // reply nor error and so clears an earlier error.
    if (!reply) {
        lastError_ = error;
        emit changed();
        return;
    }
    lastError_ = reply->warnings.isEmpty() ? std::nullopt : std::optional(reply->warnings.first());
    ++refreshCount_;
    const Classification& got = reply->classification;
    write(u"refresh %1: type=%2 p=%3 role=%4 p=%5 warnings=%6"_qs.arg(
        QString::number(refreshCount_), got.meetingType.value_or(u"nil"_qs),
        livebrief::formatProbability(got.typeProbability), got.meetingRole.value_or(u"nil"_qs),
        livebrief::formatProbability(got.roleProbability), quotedList(reply->warnings)));
    // A reply without a brief keeps the earlier one together with its time.
    if (reply->brief) {
        brief_ = reply->brief;
        lastUpdated_ = now();
    }
    // Emits on each way out below, after the classification has been settled.
    const auto done = qScopeGuard([this] { emit changed(); });
    if (locked_)
        return;

    Classification chosen;
    if (userSetType_ && classification_ && classification_->meetingType) {
        // The user's type stands and replies may only fill in the role. If the user chose
        // "standup" and the reply says "sales_call", the result is "standup" at 1.0 with no role
        // at 0.0.
        chosen = got.meetingType == classification_->meetingType
                     ? got
                     : Classification{classification_->meetingType, 1.0, std::nullopt, 0.0};
    } else {
        // A reply without a type changes neither the streak nor the tally.
        if (!got.meetingType)
            return;
        chosen = got;
    }
    classification_ = chosen;

    const auto answer = qMakePair(*chosen.meetingType, chosen.meetingRole);
    // Type and role must both repeat: "interviewer" twice in an interview makes 2, and an
    // interview without a role then starts again at 1.
    sameAnswerStreak_ = lastAnswer_ == answer ? sameAnswerStreak_ + 1 : 1;
    lastAnswer_ = answer;
    const QString key = *chosen.meetingType + u':' + chosen.meetingRole.value_or(QString());
    answerCounts_.insert(key, {answerCounts_.value(key).first + 1, chosen});

    const bool noRoles = roles(*chosen.meetingType).isEmpty();
    const double tp = chosen.typeProbability, rp = chosen.roleProbability;
    // Three ways to lock, easier as the meeting goes on. 0.8 and 0.78 lock at the second equal
    // answer; 0.8 and 0.7 do not, but are enough alone from 720 seconds. From 1500 seconds the
    // commonest answer wins whatever its probability. The elapsed time is that of the request, not
    // of the reply's arrival.
    if (tp >= 0.75 && (noRoles || rp >= 0.75) && sameAnswerStreak_ >= 2) {
        locked_ = true;
    } else if (elapsed >= 720 && tp >= 0.6 && (noRoles || rp >= 0.6)) {
        locked_ = true;
    } else if (elapsed >= 1500) {
        // Ties go to the answer that reached the count first in the tally's order; any will do.
        int best = -1;
        // The tally holds at least the answer just added, so one is always found. It may differ
        // from the latest: three interviews against two sales calls give the interview.
        for (auto it = answerCounts_.cbegin(); it != answerCounts_.cend(); ++it)
            if (it->first > best) {
                best = it->first;
                classification_ = it->second;
            }
        locked_ = true;
    }
}

QVariantList LiveBriefModel::nowItems() const {
    QVariantList out;
    if (!brief_)
        return out;
    for (const NowItem& item : brief_->now)
        out.append(QVariantMap{{u"id"_qs, item.id()},
                               {u"kind"_qs, item.kind},
                               {u"text"_qs, item.text},
                               {u"why"_qs, item.why},
                               {u"symbol"_qs, symbolForKind(item.kind)}});
    return out;
}

QVariantList LiveBriefModel::trackedGroups() const {
    QVariantList out;
    if (!brief_)
        return out;
    const Tracked& t = brief_->tracked;
    // Groups without entries are left out. The key is a fixed identifier that updateRows builds
    // row ids from, so it stays untranslated, unlike the title.
    const auto add = [&](const char* key, const QString& title, const QStringList& items) {
        if (!items.isEmpty())
            out.append(QVariantMap{
                {u"id"_qs, QString::fromLatin1(key)}, {u"title"_qs, title}, {u"items"_qs, items}});
    };
    add("todos", tr("To do"), t.todos);
    add("questions", tr("Open questions"), t.questions);
    add("decisions", tr("Decided"), t.decisions);
    add("deadlines", tr("Dates"), t.deadlines);
    return out;
}

namespace {
// Entries keyed by their place in the list.
QVariantList placedRows(const QStringList& entries) {
    QVariantList rows;
    rows.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        rows.append(QVariantMap{{u"id"_qs, i}, {u"text"_qs, entries[i]}});
    return rows;
}
}  // namespace

void LiveBriefModel::updateRows() {
    nowRows_.setRows(nowItems());
    summaryRows_.setRows(placedRows(summary()));
    QVariantList tracked;
    for (const QVariant& value : trackedGroups()) {
        const QVariantMap group = value.toMap();
        const QString key = group.value(u"id"_qs).toString();
        tracked.append(QVariantMap{{u"id"_qs, key},
                                   {u"kind"_qs, u"title"_qs},
                                   {u"text"_qs, group.value(u"title"_qs)},
                                   {u"first"_qs, tracked.isEmpty()}});
        const QStringList entries = group.value(u"items"_qs).toStringList();
        for (qsizetype i = 0; i < entries.size(); ++i)
            tracked.append(QVariantMap{{u"id"_qs, key + u'|' + QString::number(i)},
                                       {u"kind"_qs, u"entry"_qs},
                                       {u"text"_qs, entries[i]}});
    }
    trackedRows_.setRows(tracked);
}

QString LiveBriefModel::chipText() const {
    if (!hasType())
        return tr("Listening");
    const QString type = LiveBriefTaxonomy::typeLabel(classification_->meetingType);
    const QString role =
        LiveBriefTaxonomy::roleLabel(classification_->meetingRole, classification_->meetingType);
    return role.isEmpty() ? type : type + u" · "_qs + role;
}

QVariantList LiveBriefModel::menuTypes() const {
    QVariantList out;
    // Without a classification this is empty and equals no identifier, so nothing is checked.
    const std::optional<QString> current =
        classification_ ? classification_->meetingType : std::nullopt;
    for (const auto& [id, label] : LiveBriefTaxonomy::meetingTypes())
        out.append(
            QVariantMap{{u"id"_qs, id}, {u"label"_qs, label}, {u"checked"_qs, current == id}});
    return out;
}

QVariantList LiveBriefModel::menuRoles() const {
    QVariantList out;
    if (!hasType())
        return out;
    for (const auto& [id, label] : roles(*classification_->meetingType))
        out.append(QVariantMap{{u"id"_qs, id},
                               {u"label"_qs, label},
                               {u"checked"_qs, classification_->meetingRole == id}});
    return out;
}

void LiveBriefModel::chooseType(LiveRecording* recording, const QString& type) {
    if (!recording)
        return;
    // Choosing the current type again keeps its role; another type drops it, since roles belong to
    // their type.
    const bool same = classification_ && classification_->meetingType == type;
    setMeetingType(type, same ? classification_->meetingRole : std::nullopt, *recording);
}

void LiveBriefModel::chooseRole(LiveRecording* recording, const QString& role) {
    if (!recording || !hasType())
        return;
    // The type is passed as a reference into classification_ itself, which setMeetingType replaces
    // with an equal value and then reads again. It must not clear classification_ first.
    setMeetingType(*classification_->meetingType, role, *recording);
}

QString LiveBriefModel::symbolForKind(const QString& kind) {
    static const QHash<QString, QString> symbols{
        {u"probe"_qs, u"bubble.left"_qs},
        {u"todo"_qs, u"checkmark.circle"_qs},
        {u"decision"_qs, u"arrow.triangle.branch"_qs},
        {u"deadline"_qs, u"calendar"_qs},
        {u"check"_qs, u"magnifyingglass"_qs},
        {u"gap"_qs, u"circle.dashed"_qs},
    };
    // The kind comes unchecked from the reply, so an unknown one gets a question mark.
    return symbols.value(kind, u"questionmark.circle"_qs);
}

QString LiveBriefModel::relativeText(const QDateTime& since, const QDateTime& now) {
    // A time slightly ahead of `now` counts as 0. 59,999 ms gives "59s ago", 60 seconds "1 min
    // ago", and 3,700 seconds "61 min ago", as there is no step for hours.
    const qint64 seconds = std::max<qint64>(0, since.msecsTo(now) / 1000);
    if (seconds <= 59)
        return QString::number(seconds) + u"s ago"_qs;
    return QString::number(seconds / 60) + u" min ago"_qs;
}

}  // namespace tessarine

#include "moc_LiveBriefModel.cpp"
