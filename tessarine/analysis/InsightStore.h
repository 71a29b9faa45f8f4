#pragma once

// The user's library of coaching insights: the rows of "coaching_insights", newest first, loaded
// in one query, with a loading flag and the text of the last failure. An unforced load within 180
// seconds of the last successful one sends nothing; a failed load starts no waiting period; an
// empty table shows the demo insight. One store per main window, on the GUI thread.
//
// A reset (sign-out) forgets the library and the time of its last load, and the reply of any
// query sent before it is dropped, so the next user never sees the previous library. Of two
// overlapping loads only the newer one's reply counts.

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "shared/CoachingInsight.h"

namespace tessarine {

class BackendClient;

class InsightStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QVariantList insights READ insightItems NOTIFY insightsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    inline static const QString table = QStringLiteral("coaching_insights");
    static constexpr qint64 fetchDebounceSeconds = 180;

    // `client` defaults to the application's one backend client.
    explicit InsightStore(BackendClient* client = nullptr, QObject* parent = nullptr);

    // The wall clock; tests move it. A last load later than now (the clock set back) holds off
    // unforced loads until 180 seconds past that time.
    std::function<QDateTime()> clock;

    const QList<CoachingInsight>& insights() const { return insights_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    // When the last successful load ended.
    std::optional<QDateTime> lastFetchedAt() const { return lastFetchedAt_; }

    // Never throws; the outcome shows in the published properties.
    QCoro::Task<> fetchInsights(bool force = false);
    // For QML: starts fetchInsights.
    Q_INVOKABLE void load(bool force = false);
    Q_INVOKABLE void reset();

    // The view's rows: {id, title, subtitle, icon, createdAt} of each insight, in order.
    QVariantList insightItems() const;
    // Those whose title or subtitle holds `search` (case ignored, neither trimmed nor split).
    Q_INVOKABLE QVariantList filteredInsights(const QString& search) const;

Q_SIGNALS:
    // Before any published property changes, then the property's own signal after it changed.
    void aboutToChange();
    void insightsChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    void setInsights(QList<CoachingInsight> insights);
    void setIsLoading(bool value);
    void setErrorMessage(const std::optional<QString>& value);

    BackendClient* client_;
    QList<CoachingInsight> insights_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QDateTime> lastFetchedAt_;
    quint64 generation_ = 0;  // bumped by reset
    quint64 latestLoad_ = 0;  // the newest query sent
};

}  // namespace tessarine
