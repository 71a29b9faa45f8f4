#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>

#include "foundation/HeapTrim.h"

namespace tessarine {
namespace {

// This process's own resident pages (heap, stacks), in bytes.
long long ownResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

char* touched(std::size_t size) {
    auto* block = static_cast<volatile char*>(std::malloc(size));
    for (std::size_t i = 0; i < size; i += 4096)
        block[i] = 1;
    return const_cast<char*>(block);
}

// A meeting frees a buffer of tens of megabytes, then makes buffers of several megabytes while
// small blocks come and go around them. glibc, left to itself, serves those from its arena once
// the large one is freed, and what they free stays resident under the blocks made after them.
TEST(HeapTrim, ALargeBlockIsHandedBackWhenFreed) {
    HeapTrim::keepLargeBlocksMapped();
    std::free(touched(16 << 20));
    constexpr std::size_t size = 8 << 20;
    char* block = touched(size);
    char* after = touched(64);  // made after the block, above it in the arena
    const long long held = ownResidentBytes();
    ASSERT_GT(held, 0);
    std::free(block);
    const long long freed = ownResidentBytes();
    std::free(after);
    EXPECT_GT(held - freed, static_cast<long long>(size) * 3 / 4) << held << " then " << freed;
}

}  // namespace
}  // namespace tessarine
