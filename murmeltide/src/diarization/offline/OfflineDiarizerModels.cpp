#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "OfflineArrays.hpp"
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

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<MLModelConfiguration>& configuration,
    const ModelHub::ProgressHandler& progressHandler, std::stop_token stop) {
    const std::filesystem::path root =
        directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory();
    logger().info("Loading offline diarization models from " + root.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    // ModelHub::loadModels applies the one re-download rule: offline refusal and cancellation
    // rethrow with the cache kept, anything else deletes the folder and loads once more.
    SystemInfo::logOnce(logger());
    const std::string segmentationFile(ModelNames::OfflineDiarizer::segmentationFile);
    const std::string embeddingFile(ModelNames::OfflineDiarizer::embeddingFile);
    const std::string pldaFile(ModelNames::OfflineDiarizer::pldaRhoFile);
    const std::string fbankFile(ModelNames::OfflineDiarizer::fbankFile);
    auto main = ModelHub::loadModels(Repo::diarizer, {segmentationFile, embeddingFile, pldaFile},
                                     root, units, "offline", progressHandler, stop);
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
    SystemInfo::logOnce(logger());
    auto fbank = ModelHub::loadModels(Repo::diarizer, {fbankFile}, root, MLComputeUnits::cpuOnly,
                                      "offline", progressHandler, stop);
    set.fbankModel = take(fbank, fbankFile, "FBank");
    set.pldaPsi = loadPldaPsi(root);
    set.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " +
                  offline::formatFixed(set.compilationDuration, 3) +
                  "s, computeUnits: segmentation/embedding/plda=" + unitName(units) +
                  ", fbank=.cpuOnly)");
    return set;
}

OfflineDiarizerModels OfflineDiarizerModels::downloadAndLoad(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<MLModelConfiguration>& configuration, bool forceRedownload,
    std::stop_token stop) {
    // The manager's category: these lines tell of its models as they always have.
    static const AppLogger log("OfflineDiarizer");
    const std::filesystem::path folder =
        (directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory())
            .lexically_normal();
    const auto removeCachedRepository = [&folder] {
        const std::filesystem::path repository = folder / "speaker-diarization";
        std::error_code error;
        if (std::filesystem::exists(repository, error))
            std::filesystem::remove_all(repository);  // throws filesystem_error
    };
    if (forceRedownload) {
        try {
            removeCachedRepository();
        } catch (const std::exception& e) {
            log.warning(std::string("Failed to purge diarizer cache during forced reload: ") +
                        e.what());
        }
    }
    for (const bool fallback : {false, true}) {
        try {
            OfflineDiarizerModels loaded = load(folder, configuration, {}, stop);
            log.info(fallback ? "Fallback download + compile completed in " +
                                    offline::formatFixed(loaded.compilationDuration, 2) + "s at " +
                                    folder.string()
                              : "Offline diarizer models loaded from " + folder.string());
            return loaded;
        } catch (const std::exception& e) {
            log.error(std::string(fallback ? "Fallback offline diarizer model load failed: "
                                           : "Initial offline diarizer model load failed: ") +
                      e.what());
            if (fallback)
                throw;
        }
        log.info("Attempting fallback download and compilation");
        try {
            removeCachedRepository();
        } catch (const std::exception& e) {
            log.warning(std::string("Failed to remove cached diarizer repo before fallback: ") +
                        e.what());
        }
    }
    throw std::logic_error("unreachable");  // the fallback's failure is rethrown above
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
