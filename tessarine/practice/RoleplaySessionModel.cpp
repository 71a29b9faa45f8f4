/*
 * Feeds the page of one practice call. The model keeps a copy of the session that matches its id,
 * looks it up again whenever the store or the id changes or the store publishes its sessions, and
 * the getters answer from that copy. The SessionAnalysisView functions turn a session or its
 * analysis into the state words and maps that the page draws. Actions go the other way, to the
 * store, the window's selection or the clipboard, and a deletion finishes independently of the
 * page.
 */
#include "practice/RoleplaySessionModel.h"

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "platform/Analytics.h"
#include "practice/PracticeAlert.h"
#include "practice/PracticeRules.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"
#include "shared/TranscriptRows.h"

namespace tessarine {

namespace SessionAnalysisView {

// A Ready status counts only when the analysis is really there; otherwise the page shows "none",
// the same as for Pending.
QString stateView(const RoleplaySession& session) {
    switch (session.analysisStatus) {
        case InsightsStatus::Analyzing:
            return QStringLiteral("analyzing");
        case InsightsStatus::Ready:
            return session.analysis ? QStringLiteral("ready") : QStringLiteral("none");
        case InsightsStatus::Failed:
            return QStringLiteral("failed");
        case InsightsStatus::Pending:
            break;
    }
    return QStringLiteral("none");
}

// A running analysis shows its indicator even without a transcript. Otherwise no transcript means
// no action, since there would be nothing to analyze. Failed and Pending both offer "analyze".
QString headingAction(const RoleplaySession& session) {
    if (session.analysisStatus == InsightsStatus::Analyzing)
        return QStringLiteral("indicator");
    if (!session.hasTranscript())
        return QString();
    return session.analysisStatus == InsightsStatus::Ready ? QStringLiteral("reanalyze")
                                                           : QStringLiteral("analyze");
}

QList<RoleplayRecommendation> prioritised(const QList<RoleplayRecommendation>& recommendations) {
    QList<RoleplayRecommendation> sorted = recommendations;
    // Smallest priority value first; the stable sort keeps recommendations of equal priority in
    // the order the analysis gave them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RoleplayRecommendation& a, const RoleplayRecommendation& b) {
                         return a.priority < b.priority;
                     });
    return sorted;
}

namespace {

QVariantMap scoreMap(qint64 score) {
    const auto look = PracticeRules::scoreLook(score);
    return {{QStringLiteral("score"), score},
            {QStringLiteral("fraction"), PracticeRules::scoreFraction(score)},
            {QStringLiteral("color"), look.color}};
}

}  // namespace

QVariantMap readyView(const RoleplayAnalysis& analysis) {
    QVariantList moments;
    for (const ConfidenceMoment& m : analysis.confidenceAnalysis.moments) {
        // A NaN or infinite time cannot be sought to, so the moment is marked unplayable and
        // carries 0. A negative time such as -2.5 stays playable but is clamped to 0.
        const bool playable = std::isfinite(m.timestamp);
        moments.append(QVariantMap{
            {QStringLiteral("key"), m.identity()},
            {QStringLiteral("text"), m.text},
            {QStringLiteral("strong"), m.type == u"strong"},
            {QStringLiteral("timeLabel"), minutesSeconds(m.timestamp)},
            {QStringLiteral("playable"), playable},
            {QStringLiteral("timestamp"), playable ? std::max(0.0, m.timestamp) : 0.0}});
    }
    QVariantList recommendations;
    // The priority itself is not passed on; the page sees it only through the order of this list.
    for (const RoleplayRecommendation& r : prioritised(analysis.recommendations))
        recommendations.append(
            QVariantMap{{QStringLiteral("title"), r.title}, {QStringLiteral("body"), r.body}});
    return {{QStringLiteral("overall"), scoreMap(analysis.overallScore)},
            {QStringLiteral("overallAssessment"), analysis.overallAssessment},
            {QStringLiteral("confidence"), scoreMap(analysis.confidenceAnalysis.score)},
            {QStringLiteral("confidenceSummary"), analysis.confidenceAnalysis.summary},
            {QStringLiteral("moments"), moments},
            {QStringLiteral("alignment"), scoreMap(analysis.promptAlignment.score)},
            {QStringLiteral("alignmentSummary"), analysis.promptAlignment.summary},
            {QStringLiteral("strongPoints"), analysis.promptAlignment.strongPoints},
            {QStringLiteral("missedPoints"), analysis.promptAlignment.missedPoints},
            {QStringLiteral("strengths"), analysis.strengths},
            {QStringLiteral("areasForImprovement"), analysis.areasForImprovement},
            {QStringLiteral("recommendations"), recommendations}};
}

}  // namespace SessionAnalysisView

RoleplaySessionModel::RoleplaySessionModel(QObject* parent) : QObject(parent) {}

RoleplayStore* RoleplaySessionModel::store() const {
    return store_.data();
}

// The old connection is dropped before the pointer changes, so a former store can no longer
// trigger refresh. The refresh comes before storeChanged, so handlers of that signal already read
// the new store's session.
void RoleplaySessionModel::setStore(RoleplayStore* store) {
    if (store == store_)
        return;
    disconnect(connection_);
    store_ = store;
    if (store_)
        connection_ =
            connect(store_, &RoleplayStore::sessionsChanged, this, &RoleplaySessionModel::refresh);
    refresh();
    emit storeChanged();
}

QString RoleplaySessionModel::sessionIdText() const {
    return sessionId_ ? json::uuidString(*sessionId_) : QString();
}

void RoleplaySessionModel::setSessionId(const QString& id) {
    // The window's selection reads no id for another kind of page while this one is torn down.
    if (id.isEmpty())
        return;
    // Text that is not a UUID becomes the null id, so the page looks for that id and does not stay
    // on the previous call.
    const QUuid uuid = json::parseUuid(id).value_or(QUuid());
    // An id that was never set differs from any value, so the first non-empty text always goes
    // through.
    if (sessionId_ == uuid)
        return;
    sessionId_ = uuid;
    refresh();
    emit sessionIdChanged();
}

// Copies the matching session, or clears the copy when the store, the id or the row is missing.
// The changed signal is sent each time, even if nothing differs.
void RoleplaySessionModel::refresh() {
    std::optional<RoleplaySession> next;
    if (store_ && sessionId_) {
        for (const RoleplaySession& s : store_->sessions()) {
            if (s.id == *sessionId_) {
                next = s;
                break;
            }
        }
    }
    // The transcript's rows are rebuilt only when the segments change, not on every status.
    const auto segmentsOf = [](const std::optional<RoleplaySession>& s) {
        return s && s->timestampedTranscript ? *s->timestampedTranscript
                                             : QList<TranscriptSegment>();
    };
    // Has to run before session_ is replaced, as it compares old with new. Resetting only marks
    // the rows as stale; segments() builds them at the next read. A status change from Analyzing
    // to Ready with the same segments keeps the rows.
    if (!session_ || !next || segmentsOf(session_) != segmentsOf(next) || session_->id != next->id)
        segments_.reset();
    session_ = std::move(next);
    emit changed();
}

QString RoleplaySessionModel::eyebrow() const {
    return session_ && session_->sessionNumber
               ? tr("Practice #") + QString::number(*session_->sessionNumber)
               : QString();
}
QString RoleplaySessionModel::title() const {
    return session_ ? session_->displayTitle() : QString();
}

// The length is added only when it is above zero: a duration of 125 seconds appends " · 2:05".
QString RoleplaySessionModel::metaLine() const {
    if (!session_)
        return {};
    QString line = QObject::tr("%1 at %2")
                       .arg(DateText::longDate(session_->createdAt),
                            DateText::mediumTime(session_->createdAt));
    if (session_->duration > 0)
        line += QStringLiteral(" · ") + session_->formattedDuration();
    return line;
}

QUrl RoleplaySessionModel::recordingUrl() const {
    if (!session_)
        return {};
    const auto path = session_->audioFileURL();
    // The file is checked at each read, so a recording that is gone gives an empty URL and not a
    // dead link.
    return path && PracticeRules::isRegularFile(*path) ? QUrl::fromLocalFile(*path) : QUrl();
}

QString RoleplaySessionModel::transcript() const {
    return session_ ? session_->transcript : QString();
}
// Fills the cache on first use after refresh() has cleared it; a call without timed segments gets
// the rows of an empty list.
QVariantList RoleplaySessionModel::segments() const {
    if (!segments_)
        segments_ = transcriptRows(session_ && session_->timestampedTranscript
                                       ? *session_->timestampedTranscript
                                       : QList<TranscriptSegment>());
    return *segments_;
}
QString RoleplaySessionModel::prompt() const {
    return session_ ? session_->prompt : QString();
}
QString RoleplaySessionModel::stateView() const {
    return session_ ? SessionAnalysisView::stateView(*session_) : QString();
}
QString RoleplaySessionModel::headingAction() const {
    return session_ ? SessionAnalysisView::headingAction(*session_) : QString();
}

// The reason is kept by the store under the session's id and not in the row, so a failed call for
// which the store holds no error gives empty text.
QString RoleplaySessionModel::failureText() const {
    if (!session_ || !store_ || session_->analysisStatus != InsightsStatus::Failed)
        return {};
    return store_->analysisError(session_->id).value_or(QString());
}

// Does not look at the status: an earlier analysis is still returned while a new one runs, so
// stateView() has to decide what is shown.
QVariantMap RoleplaySessionModel::analysis() const {
    return session_ && session_->analysis ? SessionAnalysisView::readyView(*session_->analysis)
                                          : QVariantMap();
}

// Nothing is recorded while the session is not found, and refresh() does not make up for it later.
void RoleplaySessionModel::appeared() {
    if (!session_)
        return;
    Analytics::screen(Analytics::Screen::roleplayDetail);
    Analytics::capture(Analytics::Event::roleplaySessionViewed);
}

void RoleplaySessionModel::back() {
    // Does nothing for a call without a scenario, whereas confirmDelete falls back to the general
    // role-play page.
    if (selection_ && session_ && session_->scenarioId)
        selection_->assign(SidebarSelection::roleplayScenario(*session_->scenarioId));
}

void RoleplaySessionModel::analyze() {
    if (session_ && store_)
        store_->analyzeSession(*session_);
}

void RoleplaySessionModel::confirmDelete() {
    if (!session_ || !store_)
        return;
    // Copied first, because changing the selection below may move the page off this session and
    // clear session_.
    const RoleplaySession session = *session_;
    if (selection_)
        selection_->assign(session.scenarioId
                               ? SidebarSelection::roleplayScenario(*session.scenarioId)
                               : SidebarSelection::roleplay());
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. Captures would vanish with the temporary lambda at the first suspension, and the
    // model may be gone by then too. The store is held by a QPointer and tested again after the
    // await, since it can be destroyed meanwhile.
    [](QPointer<RoleplayStore> store, RoleplaySession session) -> QCoro::Task<> {
        co_await store->deleteSession(session);
        // The page has gone: the window shows a refusal, and the call stays listed.
        if (store && store->errorMessage())
            PracticeAlert::shared().report(QObject::tr("Couldn't Delete the Practice Session"),
                                           *store->errorMessage());
    }(store_, session);
}

void RoleplaySessionModel::copyTranscript() const {
    // Qt can return no clipboard, hence the test. What is copied is the plain transcript, without
    // the times of the segments.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && session_)
        clipboard->setText(session_->transcript);
}

void RoleplaySessionModel::copyPrompt() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && session_)
        clipboard->setText(session_->prompt);
}

}  // namespace tessarine

#include "moc_RoleplaySessionModel.cpp"
