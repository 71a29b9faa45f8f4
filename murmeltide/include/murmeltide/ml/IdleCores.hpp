#pragma once

#include <functional>

namespace murmeltide {

// A long recording's windows each compute on one core, side by side. Where there are fewer
// windows than cores (a 30 s file has three windows for four cores), and once the shortest
// windows are done, cores the recording was given stand idle while the longest windows still
// run. The model layer's 8-bit products share their columns with those cores.
//
// A `Lending` gives cores for as long as it lives; a `Holding` marks the calling thread as
// computing on one of them (a window). Only what no holding thread uses is lent, so nothing
// computes on more cores than were given. Lent cores compute whole columns of a product, each
// column as the calling thread would, so what is computed does not depend on how many cores
// were idle.
class IdleCores {
public:
    class Lending {
    public:
        explicit Lending(int cores);
        ~Lending();
        Lending(const Lending&) = delete;
        Lending& operator=(const Lending&) = delete;

    private:
        int cores_;
    };

    class Holding {
    public:
        Holding();
        ~Holding();
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;

    private:
        bool outermost_;
    };

    // How many cores could join the calling thread's work now: those given and neither held
    // nor already lent.
    static int idle();

    // Runs task(i) for every i in [0, count): on the calling thread, and on up to `helpers` idle
    // cores besides. Returns once every task has run. After a task throws, the tasks not yet
    // begun are left, and its exception (the first) is thrown here once those running ended.
    static void share(int count, int helpers, const std::function<void(int)>& task);

    // Tasks run on lent cores since the process started.
    static long lentTasks();
};

}  // namespace murmeltide
