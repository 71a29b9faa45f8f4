// libFuzzer target for the in-progress recording marker: any bytes as the marker file's content.
// Nothing may crash; a marker that reads names its tracks and its own file inside the recordings
// folder, and (its dates within four-digit UTC years) writes, and reads back the same after one
// write (the write keeps whole seconds only).

#include <cstdint>

#include "FuzzCheck.h"
#include "recording/InterruptedRecordings.h"

using namespace tessarine;
using namespace tessarine::InterruptedRecordings;

namespace {

[[noreturn]] void fault(const char* what) {
    fuzz::fault("in-progress marker fuzzer", what);
}

bool writable(const Marker& m) {
    for (const auto& date : {std::optional(m.startedAt), m.scheduledStart, m.scheduledEnd}) {
        if (date && !fuzz::writableInUtc(*date))
            return false;
    }
    return true;
}

bool leavesFolder(const QString& name) {
    return name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto marker =
        decodeMarker(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!marker)
        return 0;
    if (leavesFolder(marker->micFileName) || leavesFolder(marker->systemFileName))
        fault("a track name leaves the recordings folder");
    if (leavesFolder(markerFileName(*marker)))
        fault("the marker's file name leaves the folder");
    (void)marker->calendarContext();
    if (!writable(*marker))
        return 0;
    const auto written = encodeMarker(*marker);
    if (!written) {
        // Only a value JSON cannot hold may stop the write; a read marker holds none.
        fault("a marker that was read cannot be written");
    }
    const auto again = decodeMarker(*written);
    if (!again)
        fault("the written marker does not read");
    const auto rewritten = encodeMarker(*again);
    if (!rewritten || *rewritten != *written)
        fault("the marker reads back differently");
    return 0;
}
