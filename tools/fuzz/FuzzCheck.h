#pragma once

// What the fuzz targets check beyond "no crash": a broken property ends the run the way a
// sanitizer finding does, so libFuzzer keeps the input and the replay test fails on it.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ScratchFolder.h"
#include "foundation/Error.h"

namespace tessarine::fuzz {

[[noreturn]] inline void fault(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// The process's scratch folder (ScratchFolder.h) for the files a target writes.
inline const QDir& scratchDir() {
    static const QDir* dir = new QDir(QString::fromStdString(scratchFolder().string()));
    return *dir;
}

// Our files write dates as four-digit UTC years; an offset can carry a date read from outside
// beyond them (9999-12-31T23:00:00-14:00), where no write can follow. Properties that write a
// read value back hold only for dates inside.
inline bool writableInUtc(const QDateTime& date) {
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

// The input as a JSON document, or none when it is not one.
inline std::optional<QJsonDocument> jsonDocument(const uint8_t* data, size_t size) {
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

// Reads `json` as a Record (Record::fromJson, which throws DecodingError). A record that reads
// must encode to JSON that reads again; what that gives must then survive its own encoding, also
// through Qt's text form of it (what a store writes and reads back). The first write may
// normalise (whole seconds, upper-case ids), so the read record itself is not compared.
template <class Record, class Json>
std::optional<Record> readBack(const char* target, const Json& json) {
    std::optional<Record> record;
    try {
        record = Record::fromJson(json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    const auto decode = [target](const QJsonObject& form) {
        try {
            return Record::fromJson(form);
        } catch (const DecodingError& error) {
            std::fprintf(stderr, "%s\n%s\n", QJsonDocument(form).toJson().constData(),
                         error.description().toUtf8().constData());
            fault(target, "the encoded record does not read back");
        }
    };
    const Record once = decode(record->toJson());
    const QJsonObject encoded = once.toJson();
    const QJsonObject reparsed =
        QJsonDocument::fromJson(QJsonDocument(encoded).toJson(QJsonDocument::Compact)).object();
    for (const QJsonObject& form : {encoded, reparsed}) {
        if (!(decode(form) == once)) {
            std::fprintf(stderr, "%s\n%s\n", QJsonDocument(encoded).toJson().constData(),
                         QJsonDocument(decode(form).toJson()).toJson().constData());
            fault(target, "the encoded record reads back differently");
        }
    }
    return record;
}

}  // namespace tessarine::fuzz
