/*
 * Loads the insight rows through the backend client and publishes them, with a loading flag and an
 * error text, as Qt properties. fetchInsights numbers each query it sends and applies the reply
 * only if neither reset nor a newer query has come since. Each published value changes through a
 * setter that stays silent on an equal value and otherwise signals before and after the change.
 */
#include "analysis/InsightStore.h"

#include <QPointer>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"
#include "platform/CrashReporter.h"
#include "shared/DemoData.h"

namespace tessarine {

namespace {

QVariantMap item(const CoachingInsight& insight) {
    return {{QStringLiteral("id"), insight.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("title"), insight.title},
            {QStringLiteral("subtitle"), insight.subtitle},
            {QStringLiteral("icon"), insight.icon},
            {QStringLiteral("createdAt"), insight.createdAt}};
}

}  // namespace

InsightStore::InsightStore(BackendClient* client, QObject* parent)
    : QObject(parent),
      clock([] { return QDateTime::currentDateTimeUtc(); }),
      client_(client ? client : &SupabaseConfig::client()) {}

QCoro::Task<> InsightStore::fetchInsights(bool force) {
    // Both sides are milliseconds: after a success at 10:00:00.000, an unforced call at
    // 10:02:59.999 finds 179999 < 180000 and returns, while one at 10:03:00.000 is sent.
    if (!force && lastFetchedAt_ && lastFetchedAt_->msecsTo(clock()) < fetchDebounceSeconds * 1000)
        co_return;
    // The store may be destroyed while the query is out; this pointer then turns null, and it is
    // tested before any member is touched again.
    QPointer<InsightStore> self(this);
    BackendClient* client = client_;
    const quint64 generation = generation_;
    const quint64 load = ++latestLoad_;
    setIsLoading(true);
    setErrorMessage(std::nullopt);

    QList<CoachingInsight> rows;
    // A failure is kept here rather than handled in the catch block, so that it passes the same
    // test as a reply: one from an outdated query is neither reported nor shown.
    std::exception_ptr failure;
    try {
        const QJsonValue reply = co_await client->from(table)
                                     .select(QStringLiteral("*"))
                                     .order(QStringLiteral("created_at"), false, false)
                                     .execute();
        rows = CoachingInsight::listFromJson(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    // A reply for an earlier sign-in, or overtaken by a newer load, changes nothing.
    if (!self || self->generation_ != generation || self->latestLoad_ != load)
        co_return;
    if (!failure) {
        setInsights(rows.isEmpty() ? DemoData::insights() : std::move(rows));
        lastFetchedAt_ = clock();
    } else {
        CrashReporter::captureError(failure);
        logLine(u"InsightStore",
                QStringLiteral("Loading the insights failed: ") + describe(failure));
        setErrorMessage(describe(failure));
    }
    // An overtaken load has returned above without clearing the flag, so it stays set until the
    // newest load ends or a reset runs.
    setIsLoading(false);
}

void InsightStore::load(bool force) {
    fetchInsights(force);
}

void InsightStore::reset() {
    // A query still out will see the new number and return early without clearing the loading
    // flag, which is why the reset clears it itself.
    ++generation_;
    lastFetchedAt_.reset();
    setInsights({});
    setErrorMessage(std::nullopt);
    setIsLoading(false);
}

QVariantList InsightStore::insightItems() const {
    QVariantList out;
    out.reserve(insights_.size());
    for (const CoachingInsight& insight : insights_)
        out.append(item(insight));
    return out;
}

QVariantList InsightStore::filteredInsights(const QString& search) const {
    if (search.isEmpty())
        return insightItems();
    const QString needle = search.toLower();
    QVariantList out;
    for (const CoachingInsight& insight : insights_) {
        if (insight.title.toLower().contains(needle) ||
            insight.subtitle.toLower().contains(needle)) {
            out.append(item(insight));
        }
    }
    return out;
}

void InsightStore::setInsights(QList<CoachingInsight> insights) {
    if (insights == insights_)
        return;
    Q_EMIT aboutToChange();
    insights_ = std::move(insights);
    Q_EMIT insightsChanged();
}

void InsightStore::setIsLoading(bool value) {
    if (value == isLoading_)
        return;
    Q_EMIT aboutToChange();
    isLoading_ = value;
    Q_EMIT isLoadingChanged();
}

void InsightStore::setErrorMessage(const std::optional<QString>& value) {
    if (value == errorMessage_)
        return;
    Q_EMIT aboutToChange();
    errorMessage_ = value;
    Q_EMIT errorMessageChanged();
}

}  // namespace tessarine

#include "moc_InsightStore.cpp"
