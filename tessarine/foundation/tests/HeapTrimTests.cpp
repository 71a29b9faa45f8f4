#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "foundation/HeapTrim.h"

namespace tessarine {
namespace {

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
    // The process's own pages (heap, stacks).
    const double held = testing::statusMegabytes("RssAnon");
    ASSERT_GT(held, 0);
    std::free(block);
    const double freed = testing::statusMegabytes("RssAnon");
    std::free(after);
    EXPECT_GT(held - freed, 0.75 * static_cast<double>(size >> 20))
        << held << " MB then " << freed << " MB";
}

}  // namespace
}  // namespace tessarine
