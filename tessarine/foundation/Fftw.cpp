#include "foundation/Fftw.h"

#include <QLibrary>

#include "foundation/Error.h"

namespace tessarine::Fftw {

namespace {

// Resolves `symbol` into `target`; false when the library lacks it.
template <typename Function>
bool resolve(QLibrary& library, const char* symbol, Function& target) {
    target = reinterpret_cast<Function>(library.resolve(symbol));
    return target != nullptr;
}

Api open() {
    // Never unloaded: plans and buffers handed out live as long as the process.
    QLibrary core(QStringLiteral("fftw3f"), 3);
    QLibrary threads(QStringLiteral("fftw3f_threads"), 3);
    Api api;
    void (*makePlannerThreadSafe)() = nullptr;
    const bool found = resolve(core, "fftwf_alloc_real", api.allocReal) &&
                       resolve(core, "fftwf_alloc_complex", api.allocComplex) &&
                       resolve(core, "fftwf_free", api.free) &&
                       resolve(core, "fftwf_plan_dft_r2c_1d", api.planR2c) &&
                       resolve(core, "fftwf_plan_dft_c2r_1d", api.planC2r) &&
                       resolve(core, "fftwf_execute_dft_r2c", api.executeR2c) &&
                       resolve(core, "fftwf_execute_dft_c2r", api.executeC2r) &&
                       resolve(threads, "fftwf_make_planner_thread_safe", makePlannerThreadSafe);
    if (!found)
        throw Error(QStringLiteral("The FFT library could not be opened: ") +
                    (core.isLoaded() ? threads.errorString() : core.errorString()));
    // Before any planning in this process: the application plans through this table only, and
    // the speech module is opened after this call.
    makePlannerThreadSafe();
    return api;
}

}  // namespace

const Api& api() {
    // A failed opening throws out of the initialisation, so the next call tries again.
    static const Api opened = open();
    return opened;
}

void ensureThreadSafePlanner() {
    api();
}

}  // namespace tessarine::Fftw
