#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "OfflineArrays.hpp"
#include "OfflinePreparation.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"
#include "murmeltide/hub/ModelNames.hpp"

namespace murmeltide {

namespace {

using E = OfflineDiarizationError;

const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

std::string unitName(MLComputeUnits units) {
    switch (static_cast<int>(units)) {
        case 0:
            return ".cpuOnly";
        case 1:
            return ".cpuAndGPU";
        case 2:
            return ".all";
        case 3:
            return ".cpuAndNeuralEngine";
        default:
            return ".unknown";
    }
}

// Standard base64; characters outside its alphabet (line breaks, padding) are skipped, and the
// bits of an incomplete last group are dropped.
std::string decodeBase64(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

namespace {

// The models of one compute-unit group by file name.
using LoadGroup = std::function<std::map<std::string, MLModelPtr>(
    const std::vector<std::string>& files, MLComputeUnits units)>;

// The set's steps, whichever way its models come: `where` names the source in the log lines,
// `parametersRoot` is where the PLDA parameters are looked for.
OfflineDiarizerModels assemble(const std::filesystem::path& where,
                               const std::optional<MLModelConfiguration>& configuration,
                               const LoadGroup& loadGroup,
                               const std::filesystem::path& parametersRoot) {
    logger().info("Loading offline diarization models from " + where.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    SystemInfo::logOnce(logger());
    const std::string segmentationFile(ModelNames::OfflineDiarizer::segmentationFile);
    const std::string embeddingFile(ModelNames::OfflineDiarizer::embeddingFile);
    const std::string pldaFile(ModelNames::OfflineDiarizer::pldaRhoFile);
    const std::string fbankFile(ModelNames::OfflineDiarizer::fbankFile);
    auto main = loadGroup({segmentationFile, embeddingFile, pldaFile}, units);
    const auto take = [](auto& models, const std::string& file, const char* name) {
        auto it = models.find(file);
        if (it == models.end() || !it->second)
            throw E::modelNotLoaded(name);
        return it->second;
    };
    OfflineDiarizerModels set;
    set.segmentationModel = take(main, segmentationFile, "Segmentation");
    set.embeddingModel = take(main, embeddingFile, "Embedding");
    set.pldaRhoModel = take(main, pldaFile, "PldaRho");
    auto fbank = loadGroup({fbankFile}, MLComputeUnits::cpuOnly);
    set.fbankModel = take(fbank, fbankFile, "FBank");
    set.pldaPsi = OfflineDiarizerModels::loadPldaPsi(parametersRoot);
    set.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " +
                  offline::formatFixed(set.compilationDuration, 3) +
                  "s, computeUnits: segmentation/embedding/plda=" + unitName(units) +
                  ", fbank=.cpuOnly)");
    return set;
}

// Through the hub's loader: what is missing is fetched, and a model the hub delivered that fails
// to load is fetched once more (never offline or after a stop).
OfflineDiarizerModels loadThroughHub(const std::filesystem::path& root,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     const ModelHub::ProgressHandler& progressHandler,
                                     std::stop_token stop) {
    return assemble(
        root, configuration,
        [&](const std::vector<std::string>& files, MLComputeUnits units) {
            return ModelHub::loadModels(Repo::diarizer, files, root, units, "offline",
                                        progressHandler, stop);
        },
        root);
}

}  // namespace

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::filesystem::path& folder, const std::optional<MLModelConfiguration>& configuration) {
    return assemble(
        folder, configuration,
        [&](const std::vector<std::string>& files, MLComputeUnits units) {
            return ModelHub::loadLocalModels(folder, files, units);
        },
        folder);
}

OfflineDiarizerModels OfflineDiarizerModels::downloadAndLoad(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<MLModelConfiguration>& configuration, bool forceRedownload,
    std::stop_token stop, const ModelHub::ProgressHandler& progressHandler) {
    return offline::prepareSet(directory, configuration, forceRedownload, std::move(stop),
                               progressHandler, {}, offline::Fallback::unlessOfflineOrStopped);
}

OfflineDiarizerModels offline::prepareSet(const std::optional<std::filesystem::path>& directory,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          bool forceRedownload, std::stop_token stop,
                                          const ModelHub::ProgressHandler& progressHandler,
                                          const InstallSet& installed, Fallback fallback) {
    // The manager's category: these lines tell of its models as they always have.
    static const AppLogger log("OfflineDiarizer");
    const std::filesystem::path folder =
        (directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory())
            .lexically_normal();
    const bool always = fallback == Fallback::always;
    const auto stopped = [&] {
        return stop.stop_requested() || ModelHub::isCancellationError(std::current_exception());
    };
    // Only what the downloads wrote comes again, each file kept until its successor is whole: a
    // set placed by hand stays as it is, and a hub out of reach costs the set nothing. A fetch
    // that fails is logged and the load goes on with the files that are there (for the manager
    // also after a stop: its next load answers for the stop).
    auto fetchAgain = [&](const char* failure) {
        try {
            ModelHub::fetchAgain(Repo::diarizer, folder, "offline", {}, progressHandler, stop);
        } catch (const std::exception& e) {
            if (!always && stopped())
                throw;
            log.warning(failure + std::string(e.what()));
        }
    };
    if (forceRedownload)
        fetchAgain("Failed to purge diarizer cache during forced reload: ");
    try {
        OfflineDiarizerModels loaded = loadThroughHub(folder, configuration, progressHandler, stop);
        if (installed)
            installed(loaded);
        log.info("Offline diarizer models loaded from " + folder.string());
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Initial offline diarizer model load failed: ") + e.what());
        // Offline or stopped, nothing could come again.
        if (!always && (ModelHub::offlineMode() || stopped()))
            throw;
    }
    // Also for a set that was never downloaded whole: what is missing is fetched once more.
    log.info("Attempting fallback download and compilation");
    fetchAgain("Failed to remove cached diarizer repo before fallback: ");
    try {
        OfflineDiarizerModels loaded = loadThroughHub(folder, configuration, progressHandler, stop);
        if (installed)
            installed(loaded);
        log.info("Fallback download + compile completed in " +
                 offline::formatFixed(loaded.compilationDuration, 2) + "s at " + folder.string());
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Fallback offline diarizer model load failed: ") + e.what());
        throw;
    }
}

std::vector<double> OfflineDiarizerModels::loadPldaPsi(const std::filesystem::path& root) {
    const std::string name(ModelNames::OfflineDiarizer::pldaParameters);
    std::optional<std::filesystem::path> file;
    for (const char* folder :
         {"", "speaker-diarization", "speaker-diarization-coreml", "speaker-diarization-offline"}) {
        const auto candidate = *folder ? root / folder / name : root / name;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            file = candidate;
            break;
        }
    }
    if (!file)
        throw E::processingFailed("PLDA parameters file not found in " + root.string());
    return parsePldaPsi(readWholeFile(*file));
}

std::vector<double> OfflineDiarizerModels::parsePldaPsi(const std::string& text) {
    const auto fail = [] { return E::processingFailed("Failed to decode PLDA psi parameters"); };
    // The parameters sit three levels down: a file nested far deeper is not one, and is refused
    // before a parse whose tree would take the stack to tear down.
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char ch : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '{' || ch == '[') {
            if (++depth > 256)
                throw fail();
        } else if (ch == '}' || ch == ']') {
            --depth;
        }
    }
    // Text that is not JSON is a file that cannot be decoded like any other.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw fail();
    const auto tensors = json.find("tensors");
    if (tensors == json.end() || !tensors->is_object())
        throw fail();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object())
        throw fail();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string())
        throw fail();
    const std::string bytes = decodeBase64(data->get<std::string>());
    if (bytes.size() < 4)
        throw E::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        unsigned char b[4];
        std::memcpy(b, bytes.data() + 4 * i, 4);
        const std::uint32_t word = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                   std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        float f;
        std::memcpy(&f, &word, 4);
        values[i] = f;
    }
    return values;
}

}  // namespace murmeltide
