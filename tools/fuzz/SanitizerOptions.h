#pragma once

// The AddressSanitizer options of a target whose every input allocates much, included by its one
// source file. Options given in ASAN_OPTIONS still win.
//
// - Each allocation and free keeps two frames of its stack (the default is 30). The stacks go to
//   a store that keeps every distinct one for the life of the process: over a run of many inputs
//   it grew by hundreds of megabytes and its look-up became the biggest cost of an input, so a
//   run slowed the longer it went. The stack of a faulty access itself is whole; to see the
//   allocation's and the free's stacks of a finding in full, run its input again with
//   ASAN_OPTIONS=malloc_context_size=30.
// - Freed memory waits in a quarantine of 16 MB (the default is 256 MB) before it is used again:
//   a target that frees large blocks at every input spent its time recycling them, and a use of
//   memory freed within the last 16 MB is still caught.

extern "C" const char* __asan_default_options() {
    return "malloc_context_size=2:quarantine_size_mb=16";
}
