// libFuzzer target for the WAV header repair: any bytes as an interrupted track. Nothing may
// crash; the file keeps its length and every byte except the RIFF size and one chunk's size
// field, and a second repair changes nothing.

#include <QFile>

#include <cstdint>

#include "FuzzCheck.h"
#include "recording/InterruptedRecordings.h"

using namespace tessarine;

namespace {

[[noreturn]] void fault(const char* what) {
    fuzz::fault("wav repair fuzzer", what);
}

QString trackPath() {
    return fuzz::scratchDir().filePath(QStringLiteral("mic-20240501-100000.wav"));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fault("the track cannot be read back");
    return file.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray before(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = trackPath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(before) != before.size())
            fault("the track cannot be written");
    }
    InterruptedRecordings::repairWAVHeaderIfNeeded(path);
    const QByteArray after = readAll(path);
    if (after.size() != before.size())
        fault("the repair changed the file's length");
    // The changed bytes lie in the RIFF size and at most one other 4-byte field.
    qsizetype otherField = -1;
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (after[i] == before[i] || (i >= 4 && i < 8))
            continue;
        if (otherField < 0)
            otherField = i;
        if (i >= otherField + 4)
            fault("the repair changed bytes beyond the two size fields");
    }
    InterruptedRecordings::repairWAVHeaderIfNeeded(path);
    if (readAll(path) != after)
        fault("a second repair changed the file again");
    return 0;
}
