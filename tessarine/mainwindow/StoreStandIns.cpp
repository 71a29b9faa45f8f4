/*
 * Loads one table's rows for the signed-in user and publishes them with loading and error state. A
 * fetch collects into local variables and touches the object again only if it still exists and no
 * reset() came in between. The generation counter shared by fetch() and reset() decides that.
 */
#include "mainwindow/StoreStandIns.h"

#include <QJsonArray>
#include <QPointer>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Error.h"

namespace tessarine {

RowsStoreStandIn::RowsStoreStandIn(Query query, BackendClient* client, QObject* parent)
    : QObject(parent), query_(std::move(query)), client_(client ? client : &SupabaseConfig::client()) {}

QCoro::Task<> RowsStoreStandIn::fetch() {
    ++fetchCount_;
    QPointer<RowsStoreStandIn> self(this);  // the window, and its stores, may close meanwhile
    // With generation 0 noted here, a reset during the wait makes it 1, and the answer is dropped.
    const quint64 started = generation_;
    setLoading(true);
    setError({});
    QList<QJsonObject> rows;
    QString failure;
    BackendClient* client = client_;
    try {
        const AuthSession session = co_await client->auth().session();
        if (!self) co_return;
        auto request = client->from(query_.table)
                           .select(QStringLiteral("*"))
                           .eq(QStringLiteral("user_id"), session.user.idString());
        for (const auto& [column, value] : query_.filters) request.eq(column, value);
        request.order(QStringLiteral("created_at"), false);
        if (query_.limit) request.limit(*query_.limit);
        const QJsonValue answer = co_await request.execute();
        for (const QJsonValue& row : answer.toArray())
            if (row.isObject()) rows.append(row.toObject());
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // Loading needs no clearing on this path, since reset() has already done it.
    if (!self || started != generation_) co_return;  // gone, or signed out meanwhile
    if (failure.isEmpty()) {
        // An answer that is not an array yields no rows, so the list becomes empty.
        rows_ = std::move(rows);
        Q_EMIT rowsChanged();
    } else {
        setError(failure);
    }
    setLoading(false);
}

void RowsStoreStandIn::reset() {
    // Raised even when there are no rows, because a first fetch may still be under way.
    ++generation_;
    if (!rows_.isEmpty()) {
        rows_.clear();
        Q_EMIT rowsChanged();
    }
    setLoading(false);
    setError({});
}

void RowsStoreStandIn::setLoading(bool value) {
    if (isLoading_ == value) return;
    isLoading_ = value;
    Q_EMIT isLoadingChanged();
}

void RowsStoreStandIn::setError(const QString& text) {
    if (errorMessage_ == text) return;
    errorMessage_ = text;
    Q_EMIT errorMessageChanged();
}

}  // namespace tessarine
