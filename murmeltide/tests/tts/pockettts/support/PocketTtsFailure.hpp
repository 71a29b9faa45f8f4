#pragma once

#include <functional>
#include <string>

#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace pockettts_fixtures {

// The payload of the PocketTTSError the call throws, or "no failure".
inline std::string pocketTtsFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const murmeltide::tts::pockettts::PocketTTSError& e) {
        return e.payload();
    }
    return "no failure";
}

}  // namespace pockettts_fixtures
