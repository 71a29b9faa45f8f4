// libFuzzer target for the processing-recovery file: any bytes as the file's content, read the
// way the application reads it at launch. Nothing may crash, and the entries read must be read
// the same after they are written back.

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzCheck.h"
#include "foundation/Paths.h"
#include "meetings/ProcessingRecoveryStore.h"

using namespace tessarine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Paths::setDataRootOverride(fuzz::scratchDir().path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QFile file(ProcessingRecoveryStore::filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    const ProcessingRecoveryStore::Entries entries = ProcessingRecoveryStore::loadAll();
    // Written afresh: a file that could not be read would be set aside beside itself, one copy a
    // run.
    QFile::remove(ProcessingRecoveryStore::filePath());
    ProcessingRecoveryStore::save(entries);
    if (ProcessingRecoveryStore::loadAll() != entries) {
        std::fprintf(stderr, "processing recovery fuzzer: the entries read back differently\n");
        std::abort();
    }
    QFile::remove(ProcessingRecoveryStore::filePath());
    return 0;
}
