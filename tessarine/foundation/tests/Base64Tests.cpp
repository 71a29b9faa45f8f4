/*
 * Compares the base64 encoder with Qt's over random bytes, and checks that text holding quotes,
 * white space, backslashes or non-ASCII bytes is refused.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <random>

#include "foundation/Base64.h"

namespace tessarine {
namespace {

TEST(Base64, WritesWhatQtWritesForEveryTailAndAnyBytes) {
    std::mt19937 random(3);
    // Sizes 0 to 7 cover each remainder modulo 3, hence each padding.
    for (qsizetype size : {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 100003}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        const QByteArray text = base64Encoded(bytes);
        EXPECT_EQ(text, bytes.toBase64()) << size;
        EXPECT_TRUE(isBase64Text(text)) << size;
    }
    for (const char* text : {"a\"b", "AAA\n", "AB C", "\x80", "Zm9v\\"})
        EXPECT_FALSE(isBase64Text(text)) << text;
}

}  // namespace
}  // namespace tessarine
