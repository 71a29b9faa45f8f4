// libFuzzer target for the settings file: any bytes as defaults.json. Nothing may crash; an
// unreadable file is set aside, never lost (an empty one holds no settings and is not); and
// every setting read survives the next write (any change rewrites the whole file) with its value
// and type (dates within four-digit UTC years).

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "FuzzCheck.h"
#include "foundation/UserDefaults.h"

using namespace tessarine;

namespace {

[[noreturn]] void fault(const char* what, const QString& key = {}) {
    std::fprintf(stderr, "%s\n", qPrintable(key));
    fuzz::fault("settings file fuzzer", what);
}

bool writable(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QDateTime:
            return fuzz::writableInUtc(value.toDateTime());
        case QMetaType::QVariantList:
            for (const QVariant& item : value.toList())
                if (!writable(item))
                    return false;
            return true;
        case QMetaType::QVariantMap:
            for (const QVariant& item : value.toMap())
                if (!writable(item))
                    return false;
            return true;
        default:
            return true;
    }
}

QDir& folder() {
    static QDir d(fuzz::scratchDir().path());
    return d;
}

// The names of the folder's files that start with `prefix`, read without QDir::entryList, whose
// sorting and wildcard matching took a fifth of a run.
QStringList filesStartingWith(const QString& prefix) {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::scratchFolder())) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (name.startsWith(prefix))
            names.append(name);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QDir& dir = folder();
    for (const QString& name : filesStartingWith(QString()))
        dir.remove(name);
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fault("cannot write");
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    UserDefaults defaults(path);
    if (bytes.isEmpty()) {
        // An empty file holds no settings: there is nothing to keep, and the next change writes
        // a whole file in its place.
        if (!filesStartingWith(QStringLiteral("defaults.json.unreadable-")).isEmpty())
            fault("an empty settings file was set aside");
    } else if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Set aside beside the new file's place, byte for byte.
        const QStringList aside = filesStartingWith(QStringLiteral("defaults.json.unreadable-"));
        QFile kept(aside.isEmpty() ? QString() : dir.filePath(aside.first()));
        if (aside.size() != 1 || !kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
            fault("an unreadable settings file was not kept");
        return 0;
    }
    const QStringList keys = document.object().keys();
    const QString touched = QStringLiteral("fuzz.touched");
    if (!defaults.set(touched, true))
        fault("a bool cannot be stored");
    const UserDefaults reread(path);
    for (const QString& key : keys) {
        const QVariant before = defaults.value(key);
        if (key == touched || !writable(before))
            continue;
        const QVariant after = reread.value(key);
        if (before.typeId() != after.typeId() || before != after)
            fault("a setting changed across a write:", key);
    }
    if (!reread.boolValue(touched))
        fault("the new setting was not written");
    return 0;
}
