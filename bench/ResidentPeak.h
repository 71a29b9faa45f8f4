#pragma once

// The largest resident memory of a process while a run of the real executable waits on it: the
// event loop is spun (the stand-in serves the process meanwhile) and the memory read every
// `stepMs`, which keeps the run's own share of the cores it measures small.

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

#include "TestSupport.h"

namespace tessarine::testing {

class ResidentPeak {
public:
    ResidentPeak(qint64 pid, int stepMs) : pid_(pid), stepMs_(stepMs) {}

    // Until `done` (asked at every step) or `ms` passed; whether `done` came.
    bool spinUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            peak = std::max(peak, residentMegabytes(pid_));
            if (done())
                return true;
            spin(stepMs_);
        }
        return false;
    }
    void spinFor(int ms) {
        spinUntil([] { return false; }, ms);
    }

    double peak = 0;  // MB

private:
    qint64 pid_;
    int stepMs_;
};

}  // namespace tessarine::testing
