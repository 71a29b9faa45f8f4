// libFuzzer target for the chapter-analysis document: any bytes as the text of a "meeting_analysis"
// column. Reading must never crash, whichever parser reads it, and whatever was read must survive
// its own encoding: decode(encode(d)) == d through both parsers. Both parsers must also agree on
// text that Qt has written itself (Qt keeps the last of a repeated key, simdjson the first, so the
// raw input is not compared across them).

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/Error.h"
#include "shared/MeetingAnalysis.h"

using namespace tessarine;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "meeting analysis fuzzer: %s\n", what);
    std::abort();
}

void checkRoundTrip(const MeetingAnalysis& d) {
    const QJsonObject encoded = d.toJson();
    if (MeetingAnalysis::fromJson(encoded) != d)
        fault("the Qt read of the encoding differs");
    const QByteArray text = QJsonDocument(encoded).toJson(QJsonDocument::Compact);
    try {
        if (MeetingAnalysis::fromJsonText(text) != d)
            fault("the simdjson read of the encoded text differs");
    } catch (const DecodingError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.description()));
        fault("simdjson refuses the encoded text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // simdjson straight from the text.
    try {
        checkRoundTrip(MeetingAnalysis::fromJsonText(input));
    } catch (const DecodingError&) {
        // Not JSON, or not an object: the column read leaves the document absent.
    }

    // Qt's parser, then the same text as Qt writes it back through simdjson.
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return 0;
    const MeetingAnalysis viaQt = MeetingAnalysis::fromJson(parsed.object());
    checkRoundTrip(viaQt);
    const QByteArray normalised = parsed.toJson(QJsonDocument::Compact);
    try {
        if (MeetingAnalysis::fromJsonText(normalised) != viaQt)
            fault("the two parsers read Qt's text apart");
    } catch (const DecodingError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.description()));
        fault("simdjson refuses text that Qt wrote");
    }
    return 0;
}
