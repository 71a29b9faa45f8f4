// libFuzzer target for the PDF resume reader: any bytes as a .pdf file, read through Poppler the
// way the about-me page reads a chosen file. Nothing may crash; a failure is one of the reader's
// own errors.

#include <QFile>

#include <poppler-qt6.h>

#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "account/ResumeText.h"

using namespace tessarine;

namespace {

QString resumePath() {
    return fuzz::scratchDir().filePath(QStringLiteral("resume.pdf"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Poppler describes every broken object on standard error; a run would drown in it.
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = resumePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        (void)ResumeText::extract(path);
    } catch (const Error&) {
    }
    return 0;
}
