#pragma once

// Work split over the threads that run the model's own intra-op work.

#include <functional>

namespace murmeltide::offline {

// Runs work(part, parts) once for each part on `threads` threads of the calling thread's OpenMP
// team, the calling thread taking part 0; `parts` may be fewer than asked. Between two
// predictions that team's helpers are idle (still spinning on their cores), so work handed to
// them costs no wake-up and takes no core from anyone; a thread of our own would share a core
// with a spinning helper. The first part's failure (in part order) is rethrown once every part
// has finished.
void runOnIntraOpTeam(int threads, const std::function<void(int part, int parts)>& work);

}  // namespace murmeltide::offline
