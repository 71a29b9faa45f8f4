// libFuzzer target for the meeting record: any bytes as a meeting's JSON text, read in both date
// styles through Qt's parser and through the fast path straight from the text. Nothing may crash;
// whatever Qt's path reads must be read the same by the fast path from the text Qt writes of it
// (Qt keeps the last of a repeated key, simdjson the first, and Qt mends invalid UTF-8, so the
// raw input is not compared across them), and must survive its own encoding through both.

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "foundation/Error.h"
#include "shared/Meeting.h"

using namespace tessarine;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "meeting record fuzzer: %s\n", what);
    std::abort();
}

std::optional<Meeting> readText(const QByteArray& text, MeetingDateStyle dates) {
    try {
        return Meeting::fromJsonText(text, dates);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<Meeting> readObject(const QJsonObject& object, MeetingDateStyle dates) {
    try {
        return Meeting::fromJson(object, dates);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A segment whose stored id is not a UUID gets a fresh one at every read, so two reads of one
// text are compared with the segment ids of the first (the round trips check that ids stay).
Meeting withSegmentIdsOf(Meeting m, const Meeting& first) {
    if (m.timestampedTranscript && first.timestampedTranscript &&
        m.timestampedTranscript->size() == first.timestampedTranscript->size()) {
        for (qsizetype i = 0; i < m.timestampedTranscript->size(); ++i)
            (*m.timestampedTranscript)[i].id = first.timestampedTranscript->at(i).id;
    }
    return m;
}

void checkRoundTrip(const Meeting& m, MeetingDateStyle dates) {
    const QJsonObject encoded = m.toJson(dates);
    const std::optional<Meeting> viaQt = readObject(encoded, dates);
    if (!viaQt)
        fault("Qt's path refuses the encoding");
    if (*viaQt != m)
        fault("Qt's read of the encoding differs");
    const std::optional<Meeting> viaText = readText(compact(encoded), dates);
    if (!viaText)
        fault("the fast path refuses the encoded text");
    if (*viaText != m)
        fault("the fast path's read of the encoded text differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(input);
    for (const MeetingDateStyle dates : {MeetingDateStyle::OwnFiles, MeetingDateStyle::Backend}) {
        if (const std::optional<Meeting> fast = readText(input, dates))
            checkRoundTrip(*fast, dates);
        if (!document.isObject())
            continue;
        const std::optional<Meeting> viaQt = readObject(document.object(), dates);
        const std::optional<Meeting> fastOfQtText = readText(compact(document.object()), dates);
        if (viaQt.has_value() != fastOfQtText.has_value())
            fault(viaQt ? "the fast path refuses what Qt's path reads"
                        : "the fast path reads what Qt's path refuses");
        if (viaQt) {
            if (*viaQt != withSegmentIdsOf(*fastOfQtText, *viaQt)) {
                std::fprintf(stderr, "%s\n%s\n", compact(viaQt->toJson(dates)).constData(),
                             compact(fastOfQtText->toJson(dates)).constData());
                fault("the two paths read different meetings");
            }
            checkRoundTrip(*viaQt, dates);
        }
    }
    return 0;
}
