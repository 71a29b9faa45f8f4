// libFuzzer target for a compiled model's manifest.json: any bytes as the file, loaded the way
// the model cache loads a model folder (here without its TorchScript file, so each run ends at
// the module's load once the manifest has been read). Only the library's own error may escape,
// for the default function and for a named one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

const fs::path& modelFolder() {
    static const fs::path folder = [] {
        const fs::path made = tessarine::fuzz::scratchFolder() / "Model.mlmodelc";
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream manifest(modelFolder() / "manifest.json", std::ios::binary | std::ios::trunc);
        manifest.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!manifest)
            std::abort();
    }
    for (const char* function : {static_cast<const char*>(nullptr), "timesTwo"}) {
        MLModelConfiguration configuration;
        configuration.computeUnits = MLComputeUnits::cpuOnly;
        if (function)
            configuration.functionName = function;
        try {
            (void)MLModel::load(modelFolder(), configuration);
        } catch (const MLRuntimeError&) {
        }
    }
    return 0;
}
