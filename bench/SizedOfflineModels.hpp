#pragma once

#include <filesystem>

namespace bench {

// A PLDA-rho model at the size of the one the offline pipeline downloads: the embedding centred
// and length-normalised, projected by a 256 x 128 LDA, centred and length-normalised again and
// turned by a 128 x 128 PLDA transform (about 49,000 multiply-adds a row where the tests' stand-in
// does a slice and a product). Fixed pseudo-random weights; "embeddings" [n, 256] -> "rho"
// [n, 128]. Writes `folder` (a compiled-model folder) and returns it.
std::filesystem::path writeSizedPldaRho(const std::filesystem::path& folder);

}  // namespace bench
