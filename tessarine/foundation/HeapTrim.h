#pragma once

// Gives the memory the C library keeps after a burst of large allocations back to the system.
//
// glibc's malloc serves each thread from one of several arenas and keeps what is freed there for
// later use instead of unmapping it: a recognition's tensors (hundreds of megabytes, made on the
// recogniser's and the live sessions' threads and on LibTorch's helpers) stay resident after the
// work is done, and the next meeting's threads land on other arenas and keep their own. Called
// where such a burst ends (a transcription, a live session), never on a timer.

namespace tessarine::HeapTrim {

// Returns the free pages of every arena to the system; blocking (tens of milliseconds after a
// recognition), safe from any thread while others allocate.
void releaseFreedMemory();

// Bytes the allocator has handed out and not had back (arenas and its own mappings together):
// what a leak grows, as opposed to what is kept free for reuse.
long long bytesInUse();

}  // namespace tessarine::HeapTrim
