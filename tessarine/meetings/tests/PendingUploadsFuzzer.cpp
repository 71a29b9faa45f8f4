// libFuzzer target for the queue of meetings waiting for their first save: any bytes as one
// queued file, read the way the store reads the queue. Nothing may crash, and a file that does
// not decode stays where it is.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzCheck.h"
#include "foundation/Paths.h"
#include "meetings/PendingMeetingUploads.h"

using namespace tessarine;

namespace {
const QUuid queued(QStringLiteral("6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11"));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Paths::setDataRootOverride(fuzz::scratchDir().path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = PendingMeetingUploads::fileURL(queued);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    const QList<Meeting> meetings = PendingMeetingUploads::loadAll();
    if (meetings.isEmpty() && !QFile::exists(path)) {
        std::fprintf(stderr, "pending uploads fuzzer: a file that does not decode was removed\n");
        std::abort();
    }
    QFile::remove(path);
    return 0;
}
