#include "foundation/HeapTrim.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessarine::HeapTrim {

namespace {
// Below it, blocks are many and short-lived (a live caption's layers make buffers of up to a few
// megabytes many times a second), and the arenas serve them faster than the kernel's fresh
// pages: at 1 MiB a tentative caption came 0.06-0.1 s later.
constexpr int kLargeBlockBytes = 4 << 20;
}  // namespace

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // 0: keep no padding at the top of the main heap; since glibc 2.8 this also releases the
    // free pages inside every arena, not only the top of the main one.
    malloc_trim(0);
#endif
}

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr)
        mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

long long bytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
#else
    return -1;
#endif
}

}  // namespace tessarine::HeapTrim
