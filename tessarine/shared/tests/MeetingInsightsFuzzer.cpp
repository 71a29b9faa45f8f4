// libFuzzer target for the meeting's insights document: any bytes as the stored document's JSON.
// Nothing may crash; a failure is a DecodingError; a document that reads resolves its cards and
// reads back the same from its own encoding.

#include <cstdint>

#include "FuzzCheck.h"
#include "shared/MeetingInsights.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto document = fuzz::jsonDocument(data, size);
    if (!document || !document->isObject())
        return 0;
    if (const auto insights =
            fuzz::readBack<MeetingInsightsResponse>("meeting insights fuzzer", document->object()))
        (void)insights->resolvedBlocks();
    return 0;
}
