/*
 * Reads each file in the CHAT_EVENT_CORPUS directory whole and passes its bytes to
 * LLVMFuzzerTestOneInput, which must return 0 for it.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The fuzz target's hostile inputs, replayed in every test run.
TEST(ChatEventReader, SurvivesTheHostileCorpus) {
    const QDir corpus(QStringLiteral(CHAT_EVENT_CORPUS));
    const QStringList files = corpus.entryList(QDir::Files);
    // An empty list, which a missing directory gives too, would let the loop below pass without
    // replaying anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         size_t(bytes.size())),
                  0)
            << name.toStdString();
    }
}

}  // namespace
