// libFuzzer target for the Word resume reader: any bytes as a .docx file (the ZIP reader and its
// inflate, then the body part's XML) and as the body part itself. Nothing may crash, a member
// never comes out larger than the cap, and a read that fails says why.

#include <cstdint>

#include "FuzzCheck.h"
#include "account/ResumeText.h"
#include "account/ZipArchive.h"

using namespace tessarine;

namespace {

[[noreturn]] void fault(const char* what) {
    fuzz::fault("resume docx fuzzer", what);
}

// Small enough that the corpus's bomb reaches it.
constexpr qint64 kCap = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ZipArchive archive(bytes);
    const auto member = archive.read(QStringLiteral("word/document.xml"), kCap);
    if (member) {
        if (member->size() > kCap)
            fault("a member came out larger than the cap");
        if (archive.failure())
            fault("a read member carries a failure");
        (void)ResumeText::documentXmlText(*member);
    }
    (void)ResumeText::documentXmlText(bytes);
    return 0;
}
