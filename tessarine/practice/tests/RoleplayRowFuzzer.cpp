// libFuzzer target for the role-play tables' rows: any bytes as one row's JSON, read as a
// session, a scenario, a scenario's source context and a session's analysis. Nothing may crash;
// a failure is a DecodingError; a record that reads reads back the same from its own encoding.

#include <cstdint>

#include "FuzzCheck.h"
#include "practice/RoleplayAnalysis.h"
#include "practice/RoleplayScenario.h"
#include "practice/RoleplaySession.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto document = fuzz::jsonDocument(data, size);
    if (!document)
        return 0;
    const QJsonValue value =
        document->isArray() ? QJsonValue(document->array()) : QJsonValue(document->object());
    constexpr const char* target = "role-play row fuzzer";
    (void)fuzz::readBack<RoleplaySession>(target, value);
    (void)fuzz::readBack<RoleplayScenario>(target, value);
    (void)fuzz::readBack<ScenarioSourceContext>(target, value);
    (void)fuzz::readBack<RoleplayAnalysis>(target, value);
    return 0;
}
