// The team is GNU OpenMP's, the runtime LibTorch runs its intra-op work on here. Its entry
// points are looked up rather than linked (as the model layer looks up its pause): the compiler
// that builds us need not speak OpenMP, and a LibTorch built on another runtime simply leaves
// the work to the calling thread.
#include "IntraOpTeam.hpp"

#include <dlfcn.h>

#include <exception>
#include <vector>

namespace murmeltide::offline {

namespace {

// libgomp's own ABI: what a compiler emits for a parallel region (the function runs on every
// thread of the team, the calling one included, and the call returns once all have finished),
// and the public queries of the team.
using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
using Query = int (*)();

struct Runtime {
    Parallel parallel = nullptr;
    Query threadNumber = nullptr;
    Query threadCount = nullptr;
    Query inParallel = nullptr;
    bool usable() const { return parallel && threadNumber && threadCount && inParallel; }
};

const Runtime& runtime() {
    static const Runtime r{reinterpret_cast<Parallel>(dlsym(RTLD_DEFAULT, "GOMP_parallel")),
                           reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "omp_get_thread_num")),
                           reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "omp_get_num_threads")),
                           reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "omp_in_parallel"))};
    return r;
}

struct Region {
    const std::function<void(int, int)>* work;
    std::vector<std::exception_ptr>* failures;
};

void runPart(void* data) {
    const auto& region = *static_cast<Region*>(data);
    const Runtime& r = runtime();
    const int part = r.threadNumber();
    const int parts = r.threadCount();
    // Nothing may leave a parallel region by an exception.
    try {
        (*region.work)(part, parts);
    } catch (...) {
        (*region.failures)[static_cast<std::size_t>(part)] = std::current_exception();
    }
}

}  // namespace

void runOnIntraOpTeam(int threads, const std::function<void(int part, int parts)>& work) {
    const Runtime& r = runtime();
    if (threads <= 1 || !r.usable() || r.inParallel()) {
        work(0, 1);
        return;
    }
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    Region region{&work, &failures};
    r.parallel(&runPart, &region, static_cast<unsigned>(threads), 0);
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace murmeltide::offline
