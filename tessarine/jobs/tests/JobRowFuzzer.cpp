// libFuzzer target for the rows of the "jobs" table: any bytes as one row's JSON, and as the
// analysis column on its own. Nothing may crash; a failure is a DecodingError; a row that reads
// gives its display texts and reads back the same from its own encoding.

#include <cstdint>

#include "FuzzCheck.h"
#include "jobs/Job.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto document = fuzz::jsonDocument(data, size);
    if (!document)
        return 0;
    const QJsonValue value =
        document->isArray() ? QJsonValue(document->array()) : QJsonValue(document->object());
    if (const auto job = fuzz::readBack<Job>("job row fuzzer", value)) {
        (void)job->displayTitle();
        (void)job->displayCompany();
        (void)job->hasBrief();
    }
    (void)fuzz::readBack<JobAnalysis>("job row fuzzer", value);
    return 0;
}
