#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

#include "design/KeyedRowsModel.h"
#include "foundation/Cancellation.h"
#include "livemeeting/LiveBrief.h"
#include "livemeeting/LiveRecording.h"

namespace tessarine {

class BackendClient;

// Keeps the live brief of a recording current: asks "live-brief" again whenever the finished
// transcript grew, while its pane is on screen, a recording runs and private mode is off; one
// request at a time, starts at least 30 s apart (but at once after the user's own choice of type),
// changes during a request or a wait folded into one follow-up, and the meeting's classification
// settled by fixed rules on the answers collected.
class LiveBriefModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the recording page")
    Q_PROPERTY(bool hasBrief READ hasBrief NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QVariantList nowItems READ nowItems NOTIFY changed)
    Q_PROPERTY(QStringList summary READ summary NOTIFY changed)
    Q_PROPERTY(QVariantList trackedGroups READ trackedGroups NOTIFY changed)
    // The same as rows that a new brief inserts, removes and moves instead of replacing them, so
    // the pane fades only the rows that come and go: the now items by their kind and text, the
    // summary's entries by their place, and the tracked groups as one list of their titles, each
    // followed by its entries keyed by their place in the group.
    Q_PROPERTY(tessarine::KeyedRowsModel* nowRows READ nowRows CONSTANT)
    Q_PROPERTY(tessarine::KeyedRowsModel* summaryRows READ summaryRows CONSTANT)
    Q_PROPERTY(tessarine::KeyedRowsModel* trackedRows READ trackedRows CONSTANT)
    Q_PROPERTY(bool hasType READ hasType NOTIFY changed)
    Q_PROPERTY(QString chipText READ chipText NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY changed)
    Q_PROPERTY(QDateTime lastUpdated READ lastUpdatedValue NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QVariantList menuTypes READ menuTypes NOTIFY changed)
    Q_PROPERTY(QVariantList menuRoles READ menuRoles NOTIFY changed)

public:
    using Brief = livebrief::Brief;
    using NowItem = livebrief::NowItem;
    using Tracked = livebrief::Tracked;
    using Classification = livebrief::Classification;
    using Response = livebrief::Response;

    static constexpr qsizetype minimumCharacters = 200;
    static constexpr double spacingSeconds = 30;

    explicit LiveBriefModel(QObject* parent = nullptr);
    ~LiveBriefModel() override;
    // Tests point every new model at the stand-in.
    static void setDefaultClient(BackendClient* client);

    // What the model runs on; tests replace them. `now` is the wall clock that spaces requests;
    // `sleep` waits on a monotonic clock and answers false when cancelled.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<QCoro::Task<bool>(std::chrono::nanoseconds, CancellationToken)> sleep =
        [](std::chrono::nanoseconds d, CancellationToken t) {
            return cancellableSleep(d, std::move(t));
        };
    std::function<bool()> isPrivateMode;
    std::function<void(const QString&)> log;

    // Published state.
    const std::optional<Brief>& brief() const { return brief_; }
    const std::optional<Classification>& classification() const { return classification_; }
    bool locked() const { return locked_; }
    bool userSetType() const { return userSetType_; }
    bool isRefreshing() const { return isRefreshing_; }
    const std::optional<QDateTime>& lastUpdated() const { return lastUpdated_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    int refreshCount() const { return refreshCount_; }

    // Plain state, read by tests.
    bool isVisible() const { return isVisible_; }
    const QUuid& sessionId() const { return sessionId_; }
    const TranscriptFingerprint& sentFingerprint() const { return sentFingerprint_; }
    bool hasTrailingTask() const { return trailing_.has_value(); }
    bool pendingRefresh() const { return pendingRefresh_; }
    int sameAnswerStreak() const { return sameAnswerStreak_; }

    bool isAvailable() const { return !isPrivateMode(); }
    void reset();
    void cancel();
    void transcriptChanged(const QList<LiveTranscriptLine>& lines, const LiveRecording& recording);
    void setPaneVisible(bool visible, const LiveRecording& recording);
    void setMeetingType(const QString& type, const std::optional<QString>& role,
                        const LiveRecording& recording);
    static const QList<LiveBriefTaxonomy::Pair>& roles(const QString& type) {
        return LiveBriefTaxonomy::roles(type);
    }

    // The request a refresh would send now; none below the minimum length.
    std::optional<livebrief::Request> makeRequest(const LiveRecording& recording) const;

    // For the pane.
    bool hasBrief() const { return brief_.has_value(); }
    QString headline() const { return brief_ ? brief_->headline : QString(); }
    QVariantList nowItems() const;
    QStringList summary() const { return brief_ ? brief_->summary : QStringList(); }
    // The non-empty tracked lists as {title, items}, in the order To do, Open questions, Decided,
    // Dates.
    QVariantList trackedGroups() const;
    KeyedRowsModel* nowRows() { return &nowRows_; }
    KeyedRowsModel* summaryRows() { return &summaryRows_; }
    // One row per group title ({id: the group's key, kind "title", text, first: whether it
    // opens the list}) and per entry ({id: key "|" place, kind "entry", text}), in the order
    // shown. One flat list, so each row's height is its own and the rows below a group that
    // grows move down with it; lists of lists placed rows by heights taken before the inner
    // lists had laid out their new entries.
    KeyedRowsModel* trackedRows() { return &trackedRows_; }
    bool hasType() const { return classification_ && classification_->meetingType; }
    QString chipText() const;
    QDateTime lastUpdatedValue() const { return lastUpdated_.value_or(QDateTime()); }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    bool hasError() const { return lastError_.has_value(); }
    QVariantList menuTypes() const;
    QVariantList menuRoles() const;
    // A type picked from the menu keeps the current role when it is the current type.
    Q_INVOKABLE void chooseType(tessarine::LiveRecording* recording, const QString& type);
    Q_INVOKABLE void chooseRole(tessarine::LiveRecording* recording, const QString& role);

    Q_INVOKABLE static QString symbolForKind(const QString& kind);
    // "12s ago", "3 min ago": whole seconds from `since` to `now`, negative as 0.
    Q_INVOKABLE static QString relativeText(const QDateTime& since, const QDateTime& now);

signals:
    void changed();

private:
    void requestRefresh(const LiveRecording& recording, bool force);
    void performRefresh(const LiveRecording& recording);
    void apply(const std::optional<Response>& reply, const std::optional<QString>& error,
               double elapsedSeconds);
    void finishRequest(const LiveRecording* recording);
    void cancelTrailing();
    void cancelInFlight();
    void write(const QString& line) const;
    void updateRows();

    BackendClient& client_;
    std::optional<Brief> brief_;
    std::optional<Classification> classification_;
    bool locked_ = false;
    bool userSetType_ = false;
    bool isRefreshing_ = false;
    std::optional<QDateTime> lastUpdated_;
    std::optional<QString> lastError_;
    int refreshCount_ = 0;

    bool isVisible_ = false;
    QUuid sessionId_;
    TranscriptFingerprint sentFingerprint_;
    TranscriptFingerprintCounter fingerprints_;  // the transcript counted on every live change
    std::optional<QDateTime> lastRefreshStart_;
    std::optional<CancellationSource> inFlight_;
    std::optional<CancellationSource> trailing_;
    bool pendingRefresh_ = false;
    int sameAnswerStreak_ = 0;
    std::optional<QPair<QString, std::optional<QString>>> lastAnswer_;
    QHash<QString, QPair<int, Classification>> answerCounts_;
    KeyedRowsModel nowRows_;
    KeyedRowsModel summaryRows_;
    KeyedRowsModel trackedRows_;
};

}  // namespace tessarine
