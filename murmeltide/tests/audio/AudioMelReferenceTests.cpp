// The front end against values kept from its first, plain implementation (one complex DFT and a
// dense filterbank product per frame): every layout, padding mode, floor mode and the awkward
// inputs (too short for a frame, exactly one window, non-finite samples) must keep their results.
//
// MURMELTIDE_WRITE_MEL_REFERENCE=<file> writes the file from the current code instead of
// comparing; the kept file must only ever be written from a build known to be right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"

using murmeltide::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::PaddingMode;
using Floor = AudioMelSpectrogram::LogFloorMode;

namespace {

// A portable generator, so the inputs do not depend on the standard library's distributions.
std::vector<float> signal(std::size_t n, std::uint32_t seed) {
    std::vector<float> v(n);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same sequence
        // on every platform.
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^24 and shifting gives noise from
        // -0.5 up to, but not including, 0.5.
        const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
        v[i] = 0.4f * std::sin(0.07f * static_cast<float>(i)) + 0.2f * noise;
    }
    return v;
}

// Takes its own copy and writes to fixed positions, so the signal needs at least 701 samples; the
// callers pass 1200.
std::vector<float> withNonFinite(std::vector<float> v) {
    v[300] = std::numeric_limits<float>::quiet_NaN();
    v[620] = std::numeric_limits<float>::infinity();
    v[700] = -std::numeric_limits<float>::infinity();
    return v;
}

// The work is deferred so that writing the reference and comparing with it run the very same code.
// Each run builds its own spectrogram object, so no case depends on the order or on another's
// state.
struct Case {
    std::string name;
    std::function<std::vector<float>()> run;
};

// Appends the two counts after the mel values, so that one list of floats carries the whole result
// through the text file.
std::vector<float> flat(const AudioMelSpectrogram::FlatResult& r) {
    std::vector<float> out = r.mel;
    out.push_back(static_cast<float>(r.melLength));
    out.push_back(static_cast<float>(r.numFrames));
    return out;
}

// Joins the rows batch by batch in their stored order; a change of that order shows up as changed
// values.
std::vector<float> nested(const AudioMelSpectrogram::NestedResult& r) {
    std::vector<float> out;
    for (const auto& batch : r.mel)
        for (const auto& row : batch)
            out.insert(out.end(), row.begin(), row.end());
    out.push_back(static_cast<float>(r.melLength));
    return out;
}

// The names are the keys of the reference file. They must be unique and free of spaces, since the
// reader splits at whitespace and keeps one record per name. Changing a seed, a length or an
// argument here invalidates the kept record.
std::vector<Case> cases() {
    std::vector<Case> all;
    // 0 is the empty signal, and 399 to 401 step across the 400-sample boundary one sample at a
    // time.
    for (std::size_t n : {0, 1, 399, 400, 401, 800}) {
        const std::string size = std::to_string(n);
        // The size is captured by value because the cases run long after this loop variable is
        // gone.
        all.push_back({"center-time-" + size, [n] {
                           AudioMelSpectrogram mel;
                           return flat(mel.computeFlatTransposed(signal(n, 1), 0.25f));
                       }});
        all.push_back({"prepadded-time-" + size, [n] {
                           AudioMelSpectrogram mel;
                           return flat(
                               mel.computeFlatTransposed(signal(n, 2), 0.0f, Mode::prePadded));
                       }});
        all.push_back({"mel-major-" + size, [n] {
                           AudioMelSpectrogram mel;
                           return flat(mel.computeFlat(signal(n, 3), -0.5f));
                       }});
        all.push_back({"nested-" + size, [n] {
                           AudioMelSpectrogram mel;
                           return nested(mel.compute(signal(n, 4)));
                       }});
    }
    all.push_back({"nonfinite-center-time", [] {
                       AudioMelSpectrogram mel;
                       return flat(mel.computeFlatTransposed(withNonFinite(signal(1200, 5))));
                   }});
    // The same samples as the case before, so the two records differ only through the padding
    // mode.
    all.push_back({"nonfinite-prepadded-time", [] {
                       AudioMelSpectrogram mel;
                       return flat(mel.computeFlatTransposed(withNonFinite(signal(1200, 5)), 0,
                                                             Mode::prePadded));
                   }});
    all.push_back({"nonfinite-mel-major", [] {
                       AudioMelSpectrogram mel(16000, 40);
                       return flat(mel.computeFlat(withNonFinite(signal(1200, 6))));
                   }});
    all.push_back({"nonfinite-nested", [] {
                       AudioMelSpectrogram mel(16000, 40);
                       return nested(mel.compute(withNonFinite(signal(1200, 7))));
                   }});
    // The streaming diarizer's configuration: no pre-emphasis, clamped floor, periodic window.
    all.push_back({"clamped-periodic", [] {
                       AudioMelSpectrogram mel(16000, 80, 512, 160, 400, 0.0f, 1, 1e-10f,
                                               Floor::clamped, true);
                       return flat(mel.computeFlatTransposed(signal(1600, 8)));
                   }});
    all.push_back({"pad-to-4-mel-major", [] {
                       AudioMelSpectrogram mel(16000, 64, 512, 160, 400, 0.97f, 4);
                       return flat(mel.computeFlat(signal(1601, 9)));
                   }});
    all.push_back({"expected-longer", [] {
                       AudioMelSpectrogram mel(16000, 32);
                       return flat(
                           mel.computeFlatTransposed(signal(1600, 10), 0, Mode::center, 16));
                   }});
    // The counterpart of the case before: again 1600 samples, but with 4 instead of 16 as the last
    // argument.
    all.push_back({"expected-shorter", [] {
                       AudioMelSpectrogram mel(16000, 32);
                       return flat(mel.computeFlatTransposed(signal(1600, 11), 0, Mode::center, 4));
                   }});
    all.push_back({"other-sizes", [] {
                       AudioMelSpectrogram mel(8000, 40, 256, 80, 200);
                       return flat(mel.computeFlatTransposed(signal(1000, 12)));
                   }});
    return all;
}

// Reads records of a name, a count and that many numbers, all separated by whitespace. A file that
// cannot be opened gives an empty map, which the test's size check then reports.
std::map<std::string, std::vector<float>> readReference(const std::string& path) {
    std::map<std::string, std::vector<float>> out;
    std::ifstream in(path);
    std::string name;
    std::size_t count = 0;
    while (in >> name >> count) {
        std::vector<float> values(count);
        for (float& v : values) {
            std::string word;
            in >> word;
            // Stream extraction into a float does not accept "nan" or "inf", which the writer
            // prints for non-finite values; strtof reads both.
            v = std::strtof(word.c_str(), nullptr);
        }
        out[name] = std::move(values);
    }
    return out;
}

}  // namespace

TEST(AudioMelSpectrogramReference, EveryCaseKeepsItsValues) {
    if (const char* target = std::getenv("MURMELTIDE_WRITE_MEL_REFERENCE")) {
        std::ofstream out(target);
        for (const Case& c : cases()) {
            const auto values = c.run();
            out << c.name << ' ' << values.size() << '\n';
            for (float v : values) {
                char text[32];
                // Nine significant digits bring any finite float back exactly, so the file itself
                // adds no rounding to the comparison.
                std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
                out << text << '\n';
            }
        }
        // Leaves the test here, so a writing run is reported as skipped and cannot be mistaken for
        // a passed comparison.
        GTEST_SKIP() << "wrote " << target;
    }
    const auto reference = readReference(MEL_REFERENCE_FILE);
    const auto all = cases();
    // Together with the lookup of each name this catches both missing and leftover records: a case
    // added or removed fails until the file matches again.
    ASSERT_EQ(reference.size(), all.size());
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const auto it = reference.find(c.name);
        ASSERT_NE(it, reference.end());
        const auto values = c.run();
        ASSERT_EQ(values.size(), it->second.size());
        // The counts close each record: two for the flat forms, one for the nested one.
        const std::size_t counts = c.name.starts_with("nested") ? 1 : 2;
        // The loop below subtracts the counts from an unsigned size, which would wrap around for a
        // shorter list.
        ASSERT_GE(values.size(), counts);
        // Counts are compared exactly, with no tolerance: one frame more or less is a failure.
        for (std::size_t i = values.size() - counts; i < values.size(); ++i)
            ASSERT_EQ(values[i], it->second[i]) << "count " << i;
        // The loudest finite reference value sets the tolerance. Infinities stay out, since a peak
        // of infinity would put every finite value in the looser class. With a peak of 2, a value
        // of -4 is held to 1e-5 and one of -6, 8 below, to 1e-4.
        float peak = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i + counts < values.size(); ++i) {
            if (std::isfinite(it->second[i]))
                peak = std::max(peak, it->second[i]);
        }
        int nonFinite = 0;
        for (std::size_t i = 0; i + counts < values.size(); ++i) {
            const float want = it->second[i];
            // NaN is unequal even to itself, so it needs its own test before any comparison by
            // value.
            if (std::isnan(want)) {
                ++nonFinite;
                ASSERT_TRUE(std::isnan(values[i])) << i;
            } else if (std::isinf(want)) {
                ++nonFinite;
                // Equality also checks the sign; a difference of two equal infinities would be NaN
                // and fail any tolerance.
                ASSERT_EQ(values[i], want) << i;
            } else {
                // Single-precision DFTs differ by rounding relative to the loudest bins, so a
                // filter far below the loudest (here more than e^7) may move a little more.
                ASSERT_NEAR(values[i], want, peak - want < 7.0f ? 1e-5 : 1e-4) << i;
            }
        }
        // Makes sure these cases still test something: a reference holding only finite values
        // would otherwise pass without touching the branches above.
        if (c.name.starts_with("nonfinite"))
            EXPECT_GT(nonFinite, 0);
    }
}
