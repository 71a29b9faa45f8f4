#include "foundation/HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessarine::HeapTrim {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // 0: keep no padding at the top of the main heap; since glibc 2.8 this also releases the
    // free pages inside every arena, not only the top of the main one.
    malloc_trim(0);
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
