/*
 * Keeps settings in a map in memory and mirrors the map to a JSON file in which each entry is an
 * object with a type name and a value. The constructor loads the file once; after that, reads are
 * answered from the map, and a change rewrites the whole file before it returns. encode() and
 * decode() are the two directions of the file format and must be changed together. One mutex
 * guards the map and the writing of the file.
 */
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"

namespace tessarine {

namespace {

constexpr Logger userDefaultsLog{u"UserDefaults"};

// Builds the typed entry for one value, calling itself for the elements of lists and maps. A
// single element of an unsupported type makes the whole result nullopt, so a container is never
// stored with parts left out.
std::optional<QJsonObject> encode(const QVariant& v) {
    QJsonObject o;
    switch (v.typeId()) {
        case QMetaType::Bool:
            o[u"type"] = u"bool"_qs;
            o[u"value"] = v.toBool();
            return o;
        // These types all fit in a qint64. ULongLong is not among them and ends in the default
        // case, as its upper half would not fit.
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
            o[u"type"] = u"integer"_qs;
            // Kept as text so 64-bit values survive JSON's doubles.
            o[u"value"] = QString::number(v.toLongLong());
            return o;
        case QMetaType::Double:
        case QMetaType::Float:
            o[u"type"] = u"double"_qs;
            o[u"value"] = v.toDouble();
            return o;
        case QMetaType::QString:
            o[u"type"] = u"string"_qs;
            o[u"value"] = v.toString();
            return o;
        case QMetaType::QDateTime:
            o[u"type"] = u"date"_qs;
            o[u"value"] = json::formatIso8601(v.toDateTime(), true);
            return o;
        case QMetaType::QByteArray:
            o[u"type"] = u"data"_qs;
            o[u"value"] = QString::fromLatin1(v.toByteArray().toBase64());
            return o;
        // Both list types are written as "array", so a QStringList comes back from decode() as a
        // QVariantList of strings. stringArray() relies on that.
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            QJsonArray items;
            for (const QVariant& item : v.toList()) {
                auto encoded = encode(item);
                if (!encoded)
                    return std::nullopt;
                items.append(*encoded);
            }
            o[u"type"] = u"array"_qs;
            o[u"value"] = items;
            return o;
        }
        case QMetaType::QVariantMap: {
            QJsonObject items;
            const QVariantMap map = v.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                auto encoded = encode(it.value());
                if (!encoded)
                    return std::nullopt;
                items[it.key()] = *encoded;
            }
            o[u"type"] = u"dictionary"_qs;
            o[u"value"] = items;
            return o;
        }
        default:
            return std::nullopt;
    }
}

// The reverse of encode(). The type name and the JSON type of the value must agree; a mismatch, an
// unknown type name or an entry that is not an object gives an invalid QVariant, which callers
// take as "no entry".
QVariant decode(const QJsonValue& entry) {
    const QJsonObject o = entry.toObject();
    const QString type = o.value(u"type").toString();
    const QJsonValue value = o.value(u"value");
    if (type == u"bool" && value.isBool())
        return value.toBool();
    if (type == u"integer" && value.isString()) {
        bool ok = false;
        // "42" gives the qint64 42. Text that is not a number, or one past the range such as
        // "9223372036854775808", clears ok and the entry counts as unreadable.
        const qlonglong n = value.toString().toLongLong(&ok);
        return ok ? QVariant(n) : QVariant();
    }
    // isDouble() holds for every JSON number, so a double that was written as 2 still comes back
    // as a double and not as an integer.
    if (type == u"double" && value.isDouble())
        return value.toDouble();
    if (type == u"string" && value.isString())
        return value.toString();
    if (type == u"date" && value.isString()) {
        auto date = json::parseIso8601(value.toString());
        return date ? QVariant(*date) : QVariant();
    }
    if (type == u"data" && value.isString()) {
        return QByteArray::fromBase64(value.toString().toLatin1());
    }
    if (type == u"array" && value.isArray()) {
        QVariantList list;
        // Unlike encode(), this drops an element it cannot read and keeps the rest, so later
        // elements move up one place.
        for (const QJsonValue& item : value.toArray()) {
            QVariant decoded = decode(item);
            if (decoded.isValid())
                list.append(decoded);
        }
        return list;
    }
    if (type == u"dictionary" && value.isObject()) {
        QVariantMap map;
        const QJsonObject items = value.toObject();
        for (auto it = items.begin(); it != items.end(); ++it) {
            QVariant decoded = decode(it.value());
            if (decoded.isValid())
                map.insert(it.key(), decoded);
        }
        return map;
    }
    return {};
}

}  // namespace

// The shared instance is created, and its file read, on the first call; C++ guarantees that this
// happens once even when threads race to it.
UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
    return defaults;
}

// load() fills the map without taking the mutex, because no other thread can hold this object
// before the constructor ends.
UserDefaults::UserDefaults(QString filePath) : filePath_(std::move(filePath)) {
    load();
}

void UserDefaults::load() {
    QFile file(filePath_);
    // A missing file is the normal first start: the map stays empty and reads give their
    // fallbacks.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    // Empty (a writer of an earlier version on a full disk): no settings, nothing to keep.
    if (bytes.isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Keep the unreadable file for the user instead of overwriting it with the next change.
        if (const auto aside = StateFile::setAside(filePath_))
            userDefaultsLog(QStringLiteral("settings file was unreadable; kept it as ") + *aside);
        return;
    }
    const QJsonObject root = doc.object();
    // Entries are judged one by one: one that does not decode is left out and reads as absent,
    // while the others still load.
    for (auto it = root.begin(); it != root.end(); ++it) {
        QVariant decoded = decode(it.value());
        if (decoded.isValid())
            values_.insert(it.key(), decoded);
    }
}

// Rebuilds the file from the whole map, so the caller's lock must cover the iteration and the
// write; that also puts concurrent changes on disk in the order they were made. It must not lock
// mutex_ itself, since QMutex is not recursive. QJsonObject sorts its keys, so the order in the
// file does not depend on the hash.
void UserDefaults::save() const {
    QJsonObject root;
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        if (auto encoded = encode(it.value()))
            root[it.key()] = *encoded;
    }
    // StateFile::write() requires an existing folder, so this has to come first.
    Paths::ensureDirectory(QFileInfo(filePath_).absolutePath());
    // A failed write keeps the settings file as it was; the values stay in memory and go with the
    // next change.
    if (const auto failed =
            StateFile::write(filePath_, QJsonDocument(root).toJson(QJsonDocument::Indented)))
        userDefaultsLog(QStringLiteral("cannot write ") + filePath_ + QStringLiteral(": ") +
                        failed->message);
}

// Returns a copy taken under the lock, so the caller can use it after another thread has changed
// the key. The typed reads go through here and therefore need no lock of their own.
QVariant UserDefaults::value(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.contains(key);
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    return optionalBool(key).value_or(fallback);
}

// No conversion is made: a stored integer 1 or the text "true" gives nullopt, and boolValue() then
// gives its fallback.
std::optional<bool> UserDefaults::optionalBool(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

qint64 UserDefaults::integer(const QString& key, qint64 fallback) const {
    const QVariant v = value(key);
    // decode() produces LongLong for every integer, whatever width was passed to set(), so this
    // one check covers them all. A stored double gives the fallback, even 3.0.
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    return fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Double)
        return v.toDouble();
    // An integer is accepted as a double, so set(key, 1) reads back here as 1.0. Beyond 2^53 the
    // conversion may round.
    if (v.typeId() == QMetaType::LongLong)
        return static_cast<double>(v.toLongLong());
    return fallback;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

// All or nothing: one element that is not text empties the result, which then looks the same as an
// absent key.
QStringList UserDefaults::stringArray(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList)
        return {};
    QStringList out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        out.append(item.toString());
    }
    return out;
}

bool UserDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        // remove() locks the mutex itself, so it has to be called before this method takes the
        // lock; the other way round would deadlock.
        remove(key);
        return true;
    }
    // Checked before anything changes, so a refused value leaves both the map and the file as they
    // were.
    if (!encode(value))
        return false;
    // Normalise to the types reads expect (int → qint64, float → double, string lists → lists).
    QVariant stored = decode(*encode(value));
    // Encoding and decoding work only on the argument, so the lock is needed from here on.
    QMutexLocker lock(&mutex_);
    values_.insert(key, stored);
    // The result does not depend on this write: true means the value was accepted and is in
    // memory, while a failed write is only logged.
    save();
    return true;
}

void UserDefaults::remove(const QString& key) {
    QMutexLocker lock(&mutex_);
    // Removing a key that is not there changes nothing, so the file is not rewritten.
    if (values_.remove(key) > 0)
        save();
}

}  // namespace tessarine
