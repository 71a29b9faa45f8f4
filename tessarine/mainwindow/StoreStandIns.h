#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <optional>


namespace tessarine {

class BackendClient;

// A stand-in for the store whose pages a later release brings (360 feedback): only what the main
// window calls on it, replaced by its own store when that arrives.

// The signed-in user's rows of one table, newest first, with a store's loading and error state.
// A reset (sign-out) drops the answer of a fetch still under way.
class RowsStoreStandIn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    struct Query {
        QString table;
        std::optional<int> limit;
        // Extra equality filters (column, value).
        QList<QPair<QString, QString>> filters;
    };
    // `client`: the application's one backend client when none is given.
    RowsStoreStandIn(Query query, BackendClient* client, QObject* parent = nullptr);

    const QList<QJsonObject>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    bool isLoading() const { return isLoading_; }
    const QString& errorMessage() const { return errorMessage_; }
    int fetchCount() const { return fetchCount_; }

    // Never throws: a failure keeps the rows and sets the error text.
    QCoro::Task<> fetch();
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void rowsChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    void setError(const QString& text);
    void setLoading(bool value);

    Query query_;
    BackendClient* client_;
    QList<QJsonObject> rows_;
    bool isLoading_ = false;
    QString errorMessage_;
    quint64 generation_ = 0;
    int fetchCount_ = 0;
};

}  // namespace tessarine
