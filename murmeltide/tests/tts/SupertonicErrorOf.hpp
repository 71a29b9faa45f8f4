#pragma once

#include <gtest/gtest.h>

#include "murmeltide/tts/supertonic/Supertonic3.hpp"

namespace murmeltide::testing {

// The Supertonic3Error a call throws; a call that throws none fails the test.
template <class F>
tts::Supertonic3Error supertonicErrorOf(F&& f) {
    try {
        f();
    } catch (const tts::Supertonic3Error& e) {
        return e;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return tts::Supertonic3Error::emptyText();
}

}  // namespace murmeltide::testing
