// The streaming diarizers of murmeltide-cli diarize: LS-EEND (SET: ami, ch, dih2 or dih3; STEP:
// 100ms ... 500ms) or the streaming Sortformer (PRESET: default or a variant such as fastV2_1),
// fed the file whole or, with --stream, in 100 ms pieces at 48 kHz as a live source would; and
// the whole-recording Sortformer. Each --enroll names the voice of its file before the run.

#include "DiarizeLiveCommand.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "RefusedModels.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/diarization/lseend/LSEENDDiarizer.hpp"
#include "murmeltide/diarization/sortformer/OfflineSortformerDiarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerDiarizer.hpp"

namespace murmeltide::cli {

namespace {

namespace fs = std::filesystem;
using namespace ModelNames::LSEEND;

// Compares "ls_eend_" plus the user's text with each variant's name, so ami is looked up as
// ls_eend_ami. The match is exact, case included; nullopt means the set is unknown and the caller
// turns it into a usage error.
std::optional<Variant> variantOf(const std::string& set) {
    for (Variant v : allVariants())
        if (std::string(name(v)) == "ls_eend_" + set)
            return v;
    return std::nullopt;
}

// Tries raw values 1 to 5 and compares each step's printed description with the text, so the
// spelling accepted is exactly the one description() gives. A raw value without a step is passed
// over. A new step with a raw value above 5 needs the bound raised as well.
std::optional<StepSize> stepOf(const std::string& step) {
    for (int raw = 1; raw <= 5; ++raw) {
        const auto s = stepSizeFromRawValue(raw);
        if (s && description(*s) == step)
            return s;
    }
    return std::nullopt;
}

std::optional<SortformerConfig> sortformerPreset(const std::string& preset) {
    // The table holds pointers to the preset functions rather than configurations, so a lookup
    // calls just the one whose name matches. Its result is a reference and is copied into the
    // returned optional. A name added here also belongs in the usage message of runLiveDiarize,
    // which spells the list out by hand.
    const std::pair<const char*, const SortformerConfig& (*)()> presets[] = {
        {"default", &SortformerConfig::defaultConfig},
        {"fastV2", &SortformerConfig::fastV2},
        {"fastV2_1", &SortformerConfig::fastV2_1},
        {"balancedV2", &SortformerConfig::balancedV2},
        {"balancedV2_1", &SortformerConfig::balancedV2_1},
        {"highContextV2", &SortformerConfig::highContextV2},
        {"highContextV2_1", &SortformerConfig::highContextV2_1},
        {"efficientV2_1", &SortformerConfig::efficientV2_1}};
    for (const auto& [name, make] : presets)
        if (preset == name)
            return make();
    return std::nullopt;
}

// A column's speaker by the name it was enrolled under, else numbered from 1 as the other
// diarizers number theirs (the timeline's own "Speaker 0" counts from 0).
void printSegments(DiarizerTimeline& timeline, bool json) {
    std::vector<SpeakerTurn> turns;
    for (const auto& [column, speaker] : timeline.speakers()) {
        // A speaker enrolled as Anna prints as Anna; an unnamed one with index 0 prints as S1,
        // index 1 as S2.
        const std::string who =
            speaker->name().value_or("S" + std::to_string(speaker->index() + 1));
        // Turns are gathered speaker by speaker, not by time; putting them in time order is left
        // to printTurns. Segments not yet finalized are left out, which is why the stream has to
        // be finished before this runs.
        for (const auto& segment : speaker->finalizedSegments())
            turns.push_back({segment.startTime(), segment.endTime(), who});
    }
    printTurns(std::move(turns), json);
}

}  // namespace

// Checks the request, loads one diarizer, enrols voices, feeds the recording and prints, in that
// order. Each branch throws its UsageError before it loads models, so a mistyped option costs no
// download. Failures leave as exceptions; 0 is the only value returned.
int runLiveDiarize(const LiveDiarizeRequest& r) {
    const DiarizerTimelineConfig& config = r.config;
    if (r.sortformerOffline) {
        if (r.lseend || r.sortformer || r.streamed || !r.enrolments.empty())
            throw UsageError(
                "--sortformer-offline takes no --lseend, --sortformer, --stream or --enroll");
        // Built before its models because the load asks whole.config() for the configuration,
        // which keeps the models and the diarizer on the same one.
        OfflineSortformerDiarizer whole({}, config);
        loadRefusable("whole-recording Sortformer", r.models, [&] {
            whole.loadModels(OfflineSortformerModels::downloadAndLoad(whole.config(), r.models,
                                                                      MLComputeUnits::all));
        });
        printSegments(*whole.process(r.file), r.json);
        return 0;
    }
    const std::optional<fs::path>& modelsFolder = r.models;
    // Held through the base class so that enrolment, feeding and printing below are written once
    // for both streaming diarizers.
    std::unique_ptr<Diarizer> chosen;
    if (r.lseend) {
        // "ami/100ms" splits into "ami" and "100ms". Without a slash the whole text is tried as
        // the set and the step is nullopt, so the check below refuses it.
        const auto slash = r.lseend->find('/');
        const auto variant = variantOf(r.lseend->substr(0, slash));
        const auto step =
            slash == std::string::npos ? std::nullopt : stepOf(r.lseend->substr(slash + 1));
        if (!variant || !step)
            throw UsageError(
                "--lseend is SET/STEP, SET one of ami, ch, dih2, dih3 and STEP 100ms ... 500ms");
        // Kept as its concrete type until the models are in, since loadModels is called with
        // models of that diarizer's own kind; only then does it move into chosen.
        auto live = std::make_unique<LSEENDDiarizer>(config);
        loadRefusable("LS-EEND", modelsFolder, [&] {
            live->loadModels(LSEENDModels::downloadAndLoad(*variant, *step, modelsFolder,
                                                           MLComputeUnits::cpuOnly));
        });
        chosen = std::move(live);
    } else {
        // Without --lseend the request must hold a Sortformer preset, as it is dereferenced here
        // unchecked.
        const auto preset = sortformerPreset(*r.sortformer);
        if (!preset)
            throw UsageError(
                "--sortformer is one of default, fastV2, fastV2_1, balancedV2, balancedV2_1, "
                "highContextV2, highContextV2_1, efficientV2_1");
        auto live = std::make_unique<SortformerDiarizer>(*preset, config);
        loadRefusable("Sortformer", modelsFolder, [&] {
            live->loadModels(SortformerModels::downloadAndLoad(*preset, modelsFolder));
        });
        chosen = std::move(live);
    }
    Diarizer& diarizer = *chosen;
    for (const auto& [who, sample] : r.enrolments) {
        // The rate is read after loading and each sample is converted to it, so enrolment gets
        // audio at the diarizer's own rate.
        const auto rate = double(*diarizer.targetSampleRate());
        const auto speech = AudioConverter(rate, false).resampleAudioFile(sample);
        // A sample that yields no speaker ends the run before any of the recording is processed.
        if (!diarizer.enrollSpeaker(speech, rate, who, false))
            throw std::runtime_error("no speaker for " + who + " found in " + sample.string());
    }
    if (r.streamed) {
        const auto samples = AudioConverter(48000.0, false).resampleAudioFile(r.file);
        // 4800 samples at 48 kHz are 100 ms. The last piece is whatever remains: 10000 samples go
        // in as 4800, 4800 and 400.
        constexpr std::size_t piece = 4800;
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            const std::size_t n = std::min(piece, samples.size() - at);
            diarizer.process(std::span<const float>(samples.data() + at, n), 48000.0);
        }
        // Tells the diarizer that no more audio follows. It has to come before printSegments,
        // which reads finalized segments alone.
        diarizer.finalizeStream();
    } else {
        diarizer.processComplete(r.file, std::nullopt, true, {});
    }
    printSegments(diarizer.timeline(), r.json);
    return 0;
}

}  // namespace murmeltide::cli
