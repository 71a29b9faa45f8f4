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

// Keeps every block of 4 MiB or more in a mapping of its own, unmapped when freed. glibc
// otherwise raises that threshold to the size of the largest mapped block freed (up to 32 MB),
// so after the first meeting the blocks of several megabytes a meeting makes (its decoded audio
// among them) come from the arenas, where what they leave free is held between blocks still in
// use and no trim reaches it: the idle application grew by about 50 MB with a meeting. A
// MALLOC_MMAP_THRESHOLD_ the user set stands. Called once, at the start, before the threads that
// allocate.
void keepLargeBlocksMapped();

// Bytes the allocator has handed out and not had back (arenas and its own mappings together):
// what a leak grows, as opposed to what is kept free for reuse.
long long bytesInUse();

}  // namespace tessarine::HeapTrim
