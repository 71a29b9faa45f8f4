#pragma once

// The same model calls as the recogniser's loops, made straight through LibTorch on pre-made
// tensors: the peer side of the recognition benchmarks. LibTorch stays inside RawTorchLoops.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace bench {

// The greedy loop's calls on the fixture decoder and joint for one window: one joint call per
// frame, one decoder call to prime and one per emitted token.
class RawTdtLoop {
public:
    // `encoder` holds the window's encoder output, [hidden, frames] row by row.
    RawTdtLoop(const std::filesystem::path& decoderFolder, const std::filesystem::path& jointFolder,
               const std::vector<float>& encoder, int hidden, int frames, int blankId);
    ~RawTdtLoop();
    // Decodes the window; returns the number of emitted tokens.
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One voice-activity model call on a 4160-sample input with the two states.
class RawVadStep {
public:
    explicit RawVadStep(const std::filesystem::path& modelFolder);
    ~RawVadStep();
    float run(const std::vector<float>& input4160);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One forward call of a compiled model's TorchScript module on pre-made tensors (zeros of the
// given shapes, then `missing` absent optional arguments): the peer of one MLModel prediction.
class RawForward {
public:
    RawForward(const std::filesystem::path& modelFolder,
               const std::vector<std::vector<std::int64_t>>& inputShapes, int missing = 0);
    ~RawForward();
    // Runs forward; returns how many values came back.
    std::size_t run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bench
