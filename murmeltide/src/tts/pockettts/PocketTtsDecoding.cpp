/*
 * Offers the flow and Mimi steps as loose single calls and loads the Mimi decoder's starting state
 * from disk. The calls hold no model logic of their own: they size a result or build a short-lived
 * decoder from the frames namespace, which checks the tensors and runs the model. Randomness
 * advances in the caller's SeededRNG and the streaming state in the caller's MimiState, so
 * successive frames have to pass the same objects in frame order.
 */
#include "murmeltide/tts/pockettts/PocketTtsDecoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"
#include "tts/pockettts/PocketTtsFrameCalls.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

namespace fs = std::filesystem;

std::vector<float> flowNoise(SeededRNG& rng, float temperature) {
    std::vector<float> noise(PocketTtsConstants::latentDim);
    frames::drawFlowNoise(rng, temperature, noise.data());
    return noise;
}

std::vector<float> floatArray(const MLMultiArray& tensor, std::int64_t n) {
    std::vector<float> values;
    // Sizing only when the tensor holds enough keeps a far too large n from allocating before
    // copyLeadingFloats throws. A negative n is clamped to 0 and gives an empty vector.
    if (tensor.count() >= n)
        values.resize(std::size_t(std::max<std::int64_t>(n, 0)));
    frames::copyLeadingFloats(tensor, n, values.data());
    return values;
}

std::vector<float> runFlowDecoder(const MLMultiArray& transformerOutput, const MLModel& model,
                                  SeededRNG& rng, float temperature) {
    std::vector<float> latent(PocketTtsConstants::latentDim);
    frames::FlowDecoder decoder{model};
    decoder(transformerOutput, rng, temperature, latent.data());
    return latent;
}

std::vector<float> decodeMimiFrame(const std::vector<float>& latent, MimiState& state,
                                   const MLModel& model, const std::string& audioOutput,
                                   const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping) {
    // The memcpy below reads latentDim floats whatever the vector's size, so a shorter latent has
    // to stop here. A longer one passes, and only its leading values are used.
    if (latent.size() < std::size_t(PocketTtsConstants::latentDim))
        throw PocketTTSError::processingFailed("latent holds " + std::to_string(latent.size()) +
                                               " values, expected 32");
    frames::MimiDecoder decoder(model, audioOutput, stateMapping);
    std::memcpy(decoder.latent(), latent.data(), PocketTtsConstants::latentDim * sizeof(float));
    return decoder(state);
}

namespace {

// Exactly `bytes` bytes of `file` into `to`; anything less is an error.
void readWhole(const fs::path& file, void* to, std::int64_t bytes) {
    const auto failed = [&] {
        throw FileError::readFailed(file, std::make_error_code(std::errc::io_error));
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        failed();
    auto* at = static_cast<char*>(to);
    std::int64_t left = bytes;
    // read may deliver less than asked, so the loop continues from where it stopped: 100 bytes
    // arriving as 60 and 40 take two rounds. An interrupted call is repeated; end of file or
    // another error leaves `left` above 0, which becomes the throw once the descriptor is closed.
    while (left > 0) {
        const ssize_t n = ::read(fd, at, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= n;
    }
    ::close(fd);
    if (left > 0)
        failed();
}

}  // namespace

std::map<std::string, MLMultiArrayPtr> loadMimiInitialState(
    const fs::path& languageRoot,
    const std::map<std::string, std::vector<std::int64_t>>& stateShapes) {
    std::map<std::string, MLMultiArrayPtr> tensors;
    for (const auto& [name, shape] : stateShapes) {
        auto tensor = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        const std::int64_t count = tensor->count();
        // A zero dimension leaves nothing to fill, so the disk is not consulted, yet the tensor
        // still goes into the map.
        bool empty = false;
        for (auto d : shape)
            empty = empty || d == 0;
        const fs::path file = languageRoot / "constants_bin" / "mimi_init_state" / (name + ".bin");
        // Read at the start of every synthesis: one stat and one plain read, since a file stream's
        // set-up costs more than these few bytes.
        struct stat info {};
        if (!empty && ::stat(file.c_str(), &info) == 0) {
            // What is there but not a file fails as asking for its size fails.
            if (!S_ISREG(info.st_mode))
                (void)fs::file_size(file);
            // Four bytes per element must match exactly: shape {1, 4, 2} has 8 elements and needs
            // 32 bytes. With a missing file or another size the tensor stays as make returned it,
            // without an error.
            if (std::uintmax_t(info.st_size) == std::uintmax_t(count) * 4)
                readWhole(file, tensor->dataPointer(), count * 4);
        }
        tensors.emplace(name, std::move(tensor));
    }
    return tensors;
}

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
