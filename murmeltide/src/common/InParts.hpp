#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace murmeltide {

// Runs work(0) ... work(parts - 1), all but the first on threads of their own, and rethrows the
// first part's error once all have ended: for a long pass split into a few independent slices.
template <class Work>
void inParts(std::int64_t parts, const Work& work) {
    std::vector<std::exception_ptr> failures(
        static_cast<std::size_t>(std::max<std::int64_t>(parts, 1)));
    const auto run = [&](std::int64_t part) {
        try {
            work(part);
        } catch (...) {
            failures[std::size_t(part)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (std::int64_t part = 1; part < parts; ++part)
            threads.emplace_back(run, part);
        run(0);
    }
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace murmeltide
