#include <gtest/gtest.h>

#include <QFileInfo>

#include "chat/ChatSpellCheck.h"

namespace tessarine {
namespace {

// The system's dictionary through the library opened on first use: known words pass, a
// misspelling and a made-up word do not, and an unknown locale falls back to American English.
TEST(SpellChecker, JudgesWordsWithTheSystemDictionary) {
    if (!QFileInfo::exists(QStringLiteral("/usr/share/hunspell/en_US.dic")))
        GTEST_SKIP() << "no en_US dictionary installed";
    const std::shared_ptr<SpellChecker> checker = SpellChecker::forLocale(QStringLiteral("xx_XX"));
    ASSERT_TRUE(checker);
    const struct {
        const char* word;
        bool correct;
    } cases[] = {{"meeting", true}, {"Tuesday", true}, {"recieve", false}, {"qzxvbn", false}};
    for (const auto& c : cases)
        EXPECT_EQ(checker->isCorrect(QString::fromUtf8(c.word)), c.correct) << c.word;
}

}  // namespace
}  // namespace tessarine
