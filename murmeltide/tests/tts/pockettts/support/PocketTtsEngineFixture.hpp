#pragma once

// The generated english pack in a cache base of the test process, and stores loaded from it.

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PocketTtsFixtures.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"

namespace pockettts_fixtures {

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;

// A cache base holding Models/pocket-tts with the generated repository, made once per process.
inline const std::filesystem::path& packBase() {
    static const std::filesystem::path base = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("pockettts-pack-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        murmeltide::testing::writePocketTtsRepository(dir / "Models" / "pocket-tts");
        std::atexit([] { std::filesystem::remove_all(packBase()); });
        return dir;
    }();
    return base;
}

// One loaded store per placement, shared by the tests of the process.
inline PocketTtsModelStore& loadedStore(PocketTtsModelPlacement placement) {
    static std::map<PocketTtsModelPlacement, std::unique_ptr<PocketTtsModelStore>> stores;
    auto& store = stores[placement];
    if (!store) {
        store = std::make_unique<PocketTtsModelStore>(PocketTtsLanguage::english, packBase(),
                                                      PocketTtsPrecision::fp16, placement);
        store->loadIfNeeded();
    }
    return *store;
}

struct Collected {
    std::vector<PocketTtsSynthesizer::AudioFrame> frames;
    std::exception_ptr error;
};

inline Collected collect(PocketTtsSynthesizer::FrameStream& stream) {
    Collected c;
    try {
        while (auto frame = stream.next())
            c.frames.push_back(std::move(*frame));
    } catch (...) {
        c.error = std::current_exception();
    }
    return c;
}

inline Collected streamed(PocketTtsModelPlacement placement, const std::string& text,
                          std::uint64_t seed, int maxTokens = 50) {
    auto& store = loadedStore(placement);
    auto stream = PocketTtsSynthesizer::synthesizeStreaming(
        &store, text, std::string("alba"), 0.7f, seed, maxTokens, PocketTtsLanguage::english);
    return collect(stream);
}

// The message of the PocketTTSError in `error`, or "no failure".
inline std::string failure(const std::exception_ptr& error) {
    if (!error)
        return "no failure";
    try {
        std::rethrow_exception(error);
    } catch (const PocketTTSError& e) {
        return e.payload();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "unknown";
}

}  // namespace pockettts_fixtures
