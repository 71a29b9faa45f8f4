#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tessarine {

// Settings and one-time flags, kept with their value types: a bool reads back as a bool, a
// date as a date, never as text. Stored as one JSON file (configDir()/defaults.json) whose
// entries carry their type; every change is written atomically, private to the user.
//
// Kept types: bool, integer (qint64), double, QString, QDateTime, QByteArray, and lists
// (QVariantList, QStringList) and maps (QVariantMap) of those.
class UserDefaults {
public:
    static UserDefaults& standard();

    explicit UserDefaults(QString filePath);

    // The stored value with its own type; an invalid QVariant when absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;

    // Typed reads: absent or of another type gives the default (or nullopt).
    bool boolValue(const QString& key, bool fallback = false) const;
    std::optional<bool> optionalBool(const QString& key) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    QStringList stringArray(const QString& key) const;

    // Stores `value`; an invalid QVariant removes the key. Types outside the kept set are
    // refused (returns false) rather than silently turned into text.
    bool set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    QString filePath() const { return filePath_; }

private:
    void load();
    void save() const;  // caller holds the lock

    QString filePath_;
    mutable QMutex mutex_;
    QHash<QString, QVariant> values_;
};

}  // namespace tessarine
