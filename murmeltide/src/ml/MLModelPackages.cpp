// Model packages and what the runtime can run: kept apart from the engine (MLModel.cpp), since
// neither needs LibTorch.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "murmeltide/ml/MLModel.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace {

using Kind = MLRuntimeError::Kind;

// A fresh folder for one compilation; several compilations may run at once in one process.
fs::path newCompilationFolder() {
    static std::atomic<unsigned> serial{0};
    std::error_code ignored;
    for (;;) {
        const fs::path folder =
            fs::temp_directory_path() / ("murmeltide-compiled-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(serial.fetch_add(1)));
        if (fs::create_directory(folder, ignored)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
            return folder;
        }
        if (ignored) {
            throw MLRuntimeError(
                Kind::modelLoadFailed,
                "Cannot make a folder to compile a model into: " + ignored.message());
        }
    }
}

// -1 unknown, 0 refused, 1 allowed.
std::atomic<int> neuralEngineOverride{-1};
std::atomic<int> statefulOverride{-1};

}  // namespace

fs::path MLModel::compileModel(const fs::path& package) {
    std::error_code error;
    if (!fs::is_directory(package, error)) {
        throw MLRuntimeError(Kind::modelLoadFailed,
                             "Model package at " + package.string() + " is not a folder");
    }
    const fs::path module = package / "model.pt";
    const fs::path manifest = package / "manifest.json";
    if (!fs::is_regular_file(module, error)) {
        throw MLRuntimeError(Kind::modelLoadFailed,
                             "Model package at " + package.string() + " holds no model.pt");
    }
    // The manifest is read in full when the compiled copy loads; a package that cannot even be
    // read as one JSON object is refused here, before anything is copied.
    std::ifstream in(manifest, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || json.is_discarded() || !json.is_object()) {
        throw MLRuntimeError(Kind::invalidManifest, "The manifest.json of model package " +
                                                        package.string() +
                                                        " is missing or not a JSON object");
    }
    const fs::path folder = newCompilationFolder();
    const fs::path compiled = folder / (package.stem().string() + ".mlmodelc");
    try {
        fs::create_directory(compiled);
        // The marker goes last: a copy cut short never looks like a whole model.
        fs::copy_file(module, compiled / "model.pt");
        fs::copy_file(manifest, compiled / "manifest.json");
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(folder, error);
        throw MLRuntimeError(Kind::modelLoadFailed,
                             "Cannot compile model package " + package.string() + ": " + e.what());
    }
    return compiled;
}

std::shared_ptr<MLModel> MLModel::loadPackage(const fs::path& package,
                                              const MLModelConfiguration& configuration) {
    const fs::path compiled = compileModel(package);
    struct RemoveAfter {
        fs::path folder;
        ~RemoveAfter() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{compiled.parent_path()};
    // The module is read into memory while it loads, so its files can go afterwards.
    return load(compiled, configuration);
}

bool MLModel::canRunNeuralEngineModels() noexcept {
    return neuralEngineOverride.load() != 0;
}

bool MLModel::supportsStatefulModels() noexcept {
    return statefulOverride.load() != 0;
}

void MLModel::overrideStatefulModelSupport(std::optional<bool> supported) noexcept {
    statefulOverride.store(supported ? (*supported ? 1 : 0) : -1);
}

void MLModel::overrideNeuralEngineSupport(std::optional<bool> supported) noexcept {
    neuralEngineOverride.store(supported ? (*supported ? 1 : 0) : -1);
}

}  // namespace murmeltide
