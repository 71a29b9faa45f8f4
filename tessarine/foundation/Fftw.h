#pragma once

// The system's FFTW (single precision), opened with its first use instead of at launch: only the
// voice analysis of a finished recording runs transforms in the application's own code, and a
// launch that maps it pays for its relocations before the first frame.
//
// The planner is made thread-safe in the same step, once for the process. The on-device speech
// module plans with the same library on its own threads, so it calls `ensureThreadSafePlanner`
// before any of its code runs (the call must not meet another thread's planning).

#include <fftw3.h>

namespace tessarine::Fftw {

// The functions the application calls, resolved from the library.
struct Api {
    decltype(&fftwf_alloc_real) allocReal = nullptr;
    decltype(&fftwf_alloc_complex) allocComplex = nullptr;
    decltype(&fftwf_free) free = nullptr;
    decltype(&fftwf_plan_dft_r2c_1d) planR2c = nullptr;
    decltype(&fftwf_plan_dft_c2r_1d) planC2r = nullptr;
    decltype(&fftwf_execute_dft_r2c) executeR2c = nullptr;
    decltype(&fftwf_execute_dft_c2r) executeC2r = nullptr;
};

// The library, opened and its planner made thread-safe on the first call (any thread; callers
// meanwhile wait). Throws Error naming the library when it cannot be opened.
const Api& api();

// Opens the library (through api()) for code that plans with its own copy of the symbols.
void ensureThreadSafePlanner();

}  // namespace tessarine::Fftw
