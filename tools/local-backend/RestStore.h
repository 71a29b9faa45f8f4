#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

#include "LocalAuth.h"
#include "LocalBackend.h"

namespace tessarine::localbackend {

// The REST tables: each row one JSON document in SQLite (so JSON columns stay JSON), read with
// the backend's query grammar: select lists with embedded relations, filters
// (eq neq gt gte lt lte like ilike is in), order, limit and offset, single-object answers, and
// writes with Prefer return= and resolution=. Rows are scoped to their owner the way the real
// backend's row policies scope them: "user_id" (for "profiles": "id") must be the caller's id.
//
// Table and column names are checked against the known tables and a name pattern before they
// reach a statement; every value travels as a bound parameter.
class RestStore {
public:
    explicit RestStore(QSqlDatabase database);

    static const QStringList& tableNames();

    Response handle(const Request& request, const QString& table, const Identity& identity);

    // Test helpers.
    // Known columns of a table: unknown ones are then refused as the real backend refuses them.
    void setColumns(const QString& table, const QStringList& columns);
    // A child table embedded under a parent: child rows whose `foreignKey` equals the parent's id.
    void addRelation(const QString& parent, const QString& child, const QString& foreignKey);
    // Deleting a parent row deletes the child rows whose `foreignKey` holds its id.
    void addCascade(const QString& parent, const QString& child, const QString& foreignKey);
    // Rows of `child` carry no owner of their own: they belong to whoever owns the `parent` row
    // their `foreignKey` names, and only that user sees, adds or changes them.
    void addOwnerThrough(const QString& child, const QString& parent, const QString& foreignKey);
    // Every row of a table, unscoped.
    QJsonArray rows(const QString& table) const;
    void insertRow(const QString& table, const QJsonObject& row);
    // The row whose "id" is `id` (UUIDs in any letter case), with `patch`'s members written over
    // its own, and "updated_at" set to now; nothing when there is none.
    std::optional<QJsonObject> updateRow(const QString& table, const QString& id,
                                         const QJsonObject& patch);

private:
    struct Row {
        qint64 rowid;
        QJsonObject doc;
    };
    struct Relation {
        QString child;
        QString foreignKey;
    };
    QList<Row> load(const QString& table) const;
    bool store(const QString& table, const QJsonObject& doc, std::optional<qint64> rowid);
    bool erase(const QString& table, qint64 rowid);
    QStringList keyColumns(const QString& table) const;
    QString ownerColumn(const QString& table) const;

    QSqlDatabase db_;
    QHash<QString, QSet<QString>> columns_;
    QHash<QString, QList<Relation>> relations_;
    QHash<QString, QList<Relation>> cascades_;
    struct OwnerThrough {
        QString parent;
        QString foreignKey;
    };
    QHash<QString, OwnerThrough> ownedThrough_;
};

}  // namespace tessarine::localbackend
