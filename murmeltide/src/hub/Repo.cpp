/*
 * Maps each Repo value to its name, local folder, remote repository and subfolder through one
 * constant table. The lookups go through row(), which uses the enum's number as the index, and
 * fill an empty column with a default rule or, for the subfolder, with no value. fromRawValue goes
 * the other way by comparing rawValue() of each case.
 */
#include "murmeltide/hub/Repo.hpp"

#include <cstddef>

namespace murmeltide::repo {
namespace {

struct Row {
    std::string_view name;
    // Empty: the default rule (name() without "-coreml").
    std::string_view folder;
    // Empty: the default rule ("Kestrelhaven/" + name()).
    std::string_view remote;
    // Folder inside the remote repository that holds this variant; empty means the repository has
    // no such division. It cannot be derived from the name: the 2240ms row has
    // nemotron_coreml_2240ms here.
    std::string_view sub;
};

// Row n describes the Repo whose numeric value is n, so a new case needs its row at the same
// position, and the count of 36 has to change here and in allCases() together. Too few rows would
// still compile and leave blank ones at the end. Rows with a variant in the name spell out
// `remote`, as the default would append the variant to the repository's path.
constexpr std::array<Row, 36> kRows{{
    {"silero-vad-coreml", "", "", ""},
    {"parakeet-tdt-0.6b-v3-coreml", "", "", ""},
    {"parakeet-tdt-0.6b-v2-coreml", "", "", ""},
    {"parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml",
     "Kestrelhaven/parakeet-ctc-110m-coreml", ""},
    {"parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml",
     "Kestrelhaven/parakeet-ctc-0.6b-coreml", ""},
    {"sensevoice-small-coreml", "", "", ""},
    {"paraformer-large-zh-coreml", "", "", ""},
    {"parakeet-0.6b-ja-coreml", "parakeet-ja", "", ""},
    {"parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms",
     "Kestrelhaven/parakeet-realtime-eou-120m-coreml", "160ms"},
    {"parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms",
     "Kestrelhaven/parakeet-realtime-eou-120m-coreml", "320ms"},
    {"parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms",
     "Kestrelhaven/parakeet-realtime-eou-120m-coreml", "1280ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms",
     "Kestrelhaven/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms",
     "Kestrelhaven/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
     "Kestrelhaven/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms"},
    {"parakeet-unified-en-0.6b-coreml", "", "", ""},
    {"Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual",
     "Kestrelhaven/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", ""},
    {"speaker-diarization-coreml", "", "", ""},
    {"kokoro-82m-coreml", "kokoro", "", ""},
    {"kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "Kestrelhaven/kokoro-82m-coreml", "ANE"},
    {"kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "Kestrelhaven/kokoro-82m-coreml",
     "ANE-zh"},
    {"kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "Kestrelhaven/kokoro-82m-coreml",
     "ANE-ja"},
    {"diar-streaming-sortformer-coreml", "sortformer",
     "Kestrelhaven/diar-streaming-sortformer-coreml", ""},
    {"ls-eend-coreml/optimized/ami", "ls-eend/ami", "Kestrelhaven/ls-eend-coreml", "optimized/ami"},
    {"ls-eend-coreml/optimized/ch", "ls-eend/ch", "Kestrelhaven/ls-eend-coreml", "optimized/ch"},
    {"ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "Kestrelhaven/ls-eend-coreml",
     "optimized/dih2"},
    {"ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "Kestrelhaven/ls-eend-coreml",
     "optimized/dih3"},
    {"pocket-tts-coreml", "", "", ""},
    {"charsiu-g2p-byt5-coreml", "", "", ""},
    {"parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m",
     "Kestrelhaven/parakeet-tdt-ctc-110m-coreml", ""},
    {"cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8",
     "Kestrelhaven/cohere-transcribe-03-2026-coreml", "q8"},
    {"StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "Kestrelhaven/StyleTTS-2-coreml",
     "iteration_3/compiled"},
    {"supertonic-3-coreml", "supertonic-3", "", ""},
    {"SmolLM3-3B-gguf", "smollm3-3b", "", ""},
    {"SmolLM2-1.7B-Instruct-gguf", "smollm2-1.7b-instruct", "", ""},
    {"SmolLM2-360M-Instruct-gguf", "smollm2-360m-instruct", "", ""},
    {"SmolLM2-135M-Instruct-gguf", "smollm2-135m-instruct", "", ""},
}};

const Row& row(Repo repo) {
    return kRows[static_cast<std::size_t>(repo)];
}

// Goes through the text once from left to right, copying what lies between the matches:
// x-coreml/a-coreml becomes x/a. The needle must not be empty, or `from` would never advance.
std::string removeAll(std::string text, std::string_view needle) {
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(needle, from);
        if (at == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        out.append(text, from, at - from);
        from = at + needle.size();
    }
}

}  // namespace

// Built once on first use and then shared; the order is that of the table.
const std::array<Repo, 36>& allCases() {
    static const std::array<Repo, 36> all = [] {
        std::array<Repo, 36> cases{};
        for (std::size_t i = 0; i < cases.size(); ++i)
            cases[i] = static_cast<Repo>(i);
        return cases;
    }();
    return all;
}

std::string rawValue(Repo repo) {
    return std::string(organisation) + "/" + name(repo);
}

// Needs the full raw value with its exact case and variant suffix. The remote path is no
// substitute: for the 160ms row it lacks the /160ms and finds nothing.
std::optional<Repo> fromRawValue(std::string_view raw) {
    for (Repo repo : allCases()) {
        if (rawValue(repo) == raw)
            return repo;
    }
    return std::nullopt;
}

std::string name(Repo repo) {
    return std::string(row(repo).name);
}

std::string folderName(Repo repo) {
    const Row& r = row(repo);
    if (!r.folder.empty())
        return std::string(r.folder);
    // The default cuts the suffix, so abc-coreml is stored in abc; a row that wants to keep it has
    // to name its folder.
    return removeAll(std::string(r.name), "-coreml");
}

std::string remotePath(Repo repo) {
    const Row& r = row(repo);
    if (!r.remote.empty())
        return std::string(r.remote);
    return rawValue(repo);
}

std::optional<std::string> subPath(Repo repo) {
    const Row& r = row(repo);
    if (r.sub.empty())
        return std::nullopt;
    return std::string(r.sub);
}

}  // namespace murmeltide::repo
