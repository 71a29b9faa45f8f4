#include "LocalHub.h"

#include <fstream>
#include <stdexcept>

#include "KokoroFixtures.hpp"
#include "PocketTtsFixtures.hpp"
#include "StreamingModels.hpp"
#include "StyleTTS2ModelSet.hpp"
#include "SupertonicFixtures.hpp"
#include "TinyModels.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace tessarine::localhub {
namespace {

// Bytes that no check of the library mistakes for an error page, written a megabyte at a time.
void writePadding(const fs::path& file, std::int64_t megabytes) {
    fs::create_directories(file.parent_path());
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 % 251);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::int64_t m = 0; m < megabytes; ++m)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

std::unique_ptr<LocalHub> LocalHub::start(const Options& options) {
    if (options.padMegabytes < 0)
        throw std::invalid_argument("the padding cannot be negative");
    std::unique_ptr<LocalHub> hub(new LocalHub());
    const fs::path models = hub->folder_ / "Models";

    if (!options.upstream.empty()) {
        // Temporary redirects keep the method, and the hub client follows them; the target
        // keeps its query (a tree listing's cursor).
        std::string upstream = options.upstream;
        while (!upstream.empty() && upstream.back() == '/')
            upstream.pop_back();
        hub->server_.otherwise([upstream](const murmeltide::testing::HubRequest& request) {
            return murmeltide::testing::HubReply{.status = 307}.with("Location",
                                                                     upstream + request.target);
        });
    } else {
        const fs::path parakeet = murmeltide::testing::writeTdtModelSet(
            models, murmeltide::testing::tdtFixtureFor(
                        murmeltide::repo::folderName(murmeltide::Repo::parakeetV3)));
        if (options.padMegabytes > 0) {
            // Where a compiled model keeps its weights.
            writePadding(parakeet / "Encoder.mlmodelc" / "weights" / "weight.bin",
                         options.padMegabytes);
        }
        hub->serve(murmeltide::repo::remotePath(murmeltide::Repo::parakeetV3), parakeet);

        const fs::path vad = murmeltide::testing::writeVadModel(models).parent_path();
        hub->serve(murmeltide::repo::remotePath(murmeltide::Repo::vad), vad);
    }

    // The streaming and file recognisers' sets, each in its repository's layout: the variants
    // of one repository as its sub-folders.
    namespace t = murmeltide::testing;
    using murmeltide::Repo;
    const fs::path eou = hub->folder_ / "Streaming" / "parakeet-realtime-eou-120m";
    for (const char* chunk : {"160ms", "320ms", "1280ms"}) {
        t::writeEouModelSet(eou / chunk, {.chunk = chunk});
    }
    hub->serve(murmeltide::repo::remotePath(Repo::parakeetEou160), eou);
    const fs::path nemotron = hub->folder_ / "Streaming" / "nemotron-speech-streaming-en";
    for (const std::int64_t ms : {2240, 1120, 560}) {
        t::writeNemotronModelSet(nemotron / ("nemotron_coreml_" + std::to_string(ms) + "ms"),
                                 {.chunkMs = ms});
    }
    hub->serve(murmeltide::repo::remotePath(Repo::nemotronStreaming2240), nemotron);
    const fs::path multilingual = hub->folder_ / "Streaming" / "nemotron-multilingual";
    for (const char* family : {"latin", "multilingual"}) {
        for (const std::int64_t ms : {560, 1120}) {
            t::writeNemotronMultilingualModelSet(
                multilingual / family / (std::to_string(ms) + "ms"), {.chunkMs = ms});
        }
    }
    hub->serve(murmeltide::repo::remotePath(Repo::nemotronMultilingual), multilingual);
    const fs::path unified = hub->folder_ / "Streaming" / "parakeet-unified";
    t::writeUnifiedModelSet(unified);
    hub->serve(murmeltide::repo::remotePath(Repo::parakeetUnified), unified);
    const fs::path paraformer = hub->folder_ / "Streaming" / "paraformer-large-zh";
    t::writeParaformerModelSet(paraformer);
    hub->serve(murmeltide::repo::remotePath(Repo::paraformerLargeZh), paraformer);
    const fs::path sensevoice = hub->folder_ / "Streaming" / "sensevoice-small";
    t::writeSenseVoiceModelSet(sensevoice);
    hub->serve(murmeltide::repo::remotePath(Repo::senseVoiceSmall), sensevoice);
    const fs::path cohere = hub->folder_ / "Streaming" / "cohere-transcribe";
    t::writeCohereModelSet(cohere / "q8");
    hub->serve(murmeltide::repo::remotePath(Repo::cohereTranscribeCoreml), cohere);
    // The whole-recording diarizer's set, whose models tell the tone voices apart.
    hub->serve(murmeltide::repo::remotePath(Repo::diarizer),
               t::writeVoiceDiarizerSet(hub->folder_ / "Diarization"));
    // The live diarizers' sets: LS-EEND (the CALLHOME 300 ms model) and both Sortformer models.
    const fs::path live = hub->folder_ / "LiveDiarization";
    t::writeLSEENDModel(live);
    hub->serve(murmeltide::repo::remotePath(murmeltide::ModelNames::LSEEND::repo(
                   murmeltide::ModelNames::LSEEND::Variant::callhome)),
               live / "ls-eend" / "ch");
    t::writeSortformerModelSet(live);
    hub->serve(murmeltide::repo::remotePath(Repo::sortformer), live / "sortformer");
    // The keyword spotter's CTC set (both variants from the same stand-in).
    const fs::path ctc = t::writeCtcModelSet(hub->folder_ / "Vocabulary");
    hub->serve(murmeltide::repo::remotePath(Repo::parakeetCtc110m), ctc);
    hub->serve(murmeltide::repo::remotePath(Repo::parakeetCtc06b), ctc);
    // The Kokoro voices: stage stand-ins whose sine pitch names the voice-pack row, the
    // Mandarin front end's tables and the English G2P pair.
    hub->serve(murmeltide::repo::remotePath(Repo::kokoroAne),
               t::writeKokoroHubRepository(hub->folder_ / "Synthesis" / "kokoro-82m-coreml"));
    // StyleTTS2: the base set under "iteration_3/compiled" and the bucket pairs at the top; its
    // G2P pair and lexicon are the Kokoro repository's above.
    hub->serve(murmeltide::repo::remotePath(Repo::styletts2),
               t::writeStyleTTS2HubRepository(hub->folder_ / "Synthesis" / "StyleTTS-2-coreml"));
    // The Supertonic-3 set: every vector-estimator form and the ten voice styles, whose levels
    // and paces tell the voices apart.
    hub->serve(murmeltide::repo::remotePath(Repo::supertonic3),
               t::writeSupertonicHubRepository(hub->folder_ / "Synthesis" / "supertonic-3-coreml"));
    // The PocketTTS english pack for every placement and the voice-cloning encoder.
    const fs::path pocket = hub->folder_ / "Synthesis" / "pocket-tts";
    t::writePocketTtsRepository(pocket);
    hub->serve(murmeltide::repo::remotePath(Repo::pocketTts), pocket);
    return hub;
}

void LocalHub::serve(const std::string& repoId, const fs::path& repositoryFolder) {
    auto repository = std::make_unique<murmeltide::testing::HubRepository>(server_, repoId);
    for (const std::string& path : repository->addFolder(repositoryFolder)) {
        files_.push_back({repoId, path, baseUrl() + "/" + repoId + "/resolve/main/" + path,
                          static_cast<std::uint64_t>(fs::file_size(repositoryFolder / path))});
    }
    repositories_.push_back(std::move(repository));
}

}  // namespace tessarine::localhub
