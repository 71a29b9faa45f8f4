// libFuzzer target for the PDF resume reader: any bytes as a .pdf file, read through Poppler the
// way the about-me page reads a chosen file. Nothing may crash; a failure is one of the reader's
// own errors.

#include <QFile>

#include <poppler-qt6.h>

#include <Error.h>
#include <GlobalParams.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "FuzzCheck.h"
#include "SanitizerOptions.h"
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
    // PDF text comes from a module found beside the program's folder. Without it every input
    // reads as unreadable and a run would pass while reaching nothing of Poppler, so the kept
    // resume must give its text before any input is tried.
    try {
        (void)ResumeText::extract(QStringLiteral(RESUME_PDF_SEED));
    } catch (const Error& error) {
        std::fprintf(stderr, "the PDF reader cannot read %s: %s\n", RESUME_PDF_SEED, error.what());
        std::abort();
    }
    // Poppler builds its global tables (glyph names, encodings, font folders) with the first
    // open document and drops them with the last: one kept open for the run spares every input
    // that rebuilding, which costs far more than parsing a small file.
    static const std::unique_ptr<Poppler::Document> keptOpen =
        Poppler::Document::load(QStringLiteral(RESUME_PDF_SEED));
    // Poppler formats every complaint about a broken object into a message, and its Qt layer
    // copies that into a QString for the function above, before anything is dropped: half of an
    // input's time on a file of nested arrays. The Qt layer installs its callback only with the
    // first document, so with that one kept open a quiet Poppler skips the formatting for good.
    setErrorCallback(nullptr);
    globalParams->setErrQuiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = resumePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        (void)ResumeText::extract(path);
    } catch (const Error&) {
    }
    return 0;
}
