#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "foundation/Cancellation.h"

namespace tessarine {

class BackendClient;

// A filter operand: text as written, numbers in decimal, booleans as true/false, UUIDs in the
// upper-case form.
class FilterValue {
public:
    FilterValue(const QString& text) : text_(text) {}
    FilterValue(const char* text) : text_(QString::fromUtf8(text)) {}
    FilterValue(const QUuid& uuid);
    FilterValue(qint64 number) : text_(QString::number(number)) {}
    FilterValue(int number) : text_(QString::number(number)) {}
    FilterValue(double number) : text_(QString::number(number, 'g', 17)) {}
    FilterValue(bool flag) : text_(flag ? QStringLiteral("true") : QStringLiteral("false")) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

enum class IsValue { Null, True, False };

// One request on a table in the backend's REST grammar (select=, column=op.value, order=,
// limit=, offset=, on_conflict=; Prefer and Accept headers). Built by chaining, sent by
// execute(); a copy may be executed any number of times.
//
// execute() gives the answer's JSON: an array of rows, one object after single(), null when
// no representation was asked for. A failed request throws BackendError of kind Request with
// the backend's code, message, details and hint (for example "PGRST116" when single() finds no
// row or several), Transport/Timeout/Cancelled, or Decoding when the answer is not JSON of the
// promised shape.
class TableQuery {
public:
    TableQuery(BackendClient* client, QString table);

    // Columns (and embedded relations, "*, participants(*)"); after insert, update, upsert or
    // remove it asks for the written rows back.
    TableQuery& select(const QString& columns = QStringLiteral("*"));
    TableQuery& insert(const QJsonValue& rows);  // an object or an array of objects
    TableQuery& update(const QJsonObject& values);
    // Conflict target as "col" or "col1,col2" (empty: the table's key); duplicates merged or
    // left unchanged.
    TableQuery& upsert(const QJsonValue& rows, const QString& onConflict = {},
                       bool ignoreDuplicates = false);
    TableQuery& remove();

    TableQuery& eq(const QString& column, const FilterValue& value);
    TableQuery& neq(const QString& column, const FilterValue& value);
    TableQuery& gt(const QString& column, const FilterValue& value);
    TableQuery& gte(const QString& column, const FilterValue& value);
    TableQuery& lt(const QString& column, const FilterValue& value);
    TableQuery& lte(const QString& column, const FilterValue& value);
    // Patterns with % (or *) as the wildcard.
    TableQuery& like(const QString& column, const QString& pattern);
    TableQuery& ilike(const QString& column, const QString& pattern);
    TableQuery& is(const QString& column, IsValue value);
    TableQuery& in(const QString& column, const QStringList& values);

    // Later calls add further keys. nullsFirst unset: the backend's default.
    TableQuery& order(const QString& column, bool ascending = true,
                      std::optional<bool> nullsFirst = std::nullopt);
    TableQuery& limit(int count);
    TableQuery& range(int from, int to);  // rows from..to, both included, counted from 0
    TableQuery& single();
    TableQuery& timeout(double seconds);

    QCoro::Task<QJsonValue> execute(CancellationToken token = {}) const;
    // The answer's text as it came, for callers that read rows straight from it, with the same
    // failures as execute() short of the parse; a null array when no representation was asked for.
    QCoro::Task<QByteArray> executeText(CancellationToken token = {}) const;
    // What execute() makes of that text (on the worker pool when it is large), with its failures:
    // one row after single(), else a list of rows.
    static QCoro::Task<QJsonValue> readAnswer(QByteArray text, bool single);

    // What would be sent (for tests and logs): the query items in order.
    QList<QPair<QString, QString>> queryItems() const;

private:
    enum class Action { Select, Insert, Update, Upsert, Delete };
    TableQuery& filter(const QString& column, const QString& op, const QString& operand);
    static QCoro::Task<QJsonValue> run(TableQuery query, CancellationToken token);
    static QCoro::Task<QByteArray> fetch(TableQuery query, CancellationToken token);

    BackendClient* client_;
    QString table_;
    Action action_ = Action::Select;
    std::optional<QString> columns_;
    QJsonValue body_;
    QString onConflict_;
    bool ignoreDuplicates_ = false;
    QList<QPair<QString, QString>> filters_;
    QStringList order_;
    std::optional<int> limit_;
    std::optional<int> offset_;
    bool single_ = false;
    double timeout_ = 0;
};

}  // namespace tessarine
