// The manifest.json beside a compiled model: its functions and their features. Kept apart from
// the torch engine so that the JSON parsing and the TorchScript headers compile in units of their
// own.
#include "MLModelManifest.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::detail {

namespace {

using Kind = MLRuntimeError::Kind;

// Turns one JSON list into descriptions in list order and throws at the first bad entry. Fields of
// the wrong JSON type make the library's value() throw its own exception, which readModelManifest
// turns into invalidManifest.
std::vector<MLFeatureDescription> parseFeatures(const nlohmann::json& list, const char* what) {
    std::vector<MLFeatureDescription> out;
    // Null stands for a key that is absent (parseFunction passes it as the default) as well as for
    // a literal null, and both mean no features.
    if (list.is_null()) {
        return out;
    }
    if (!list.is_array()) {
        throw MLRuntimeError(Kind::invalidManifest,
                             std::string("Model manifest: \"") + what + "\" must be a list");
    }
    for (const auto& item : list) {
        MLFeatureDescription d;
        // The order matters: contains() has to come before item["name"], because indexing a const
        // JSON object with a key it lacks is undefined.
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
            throw MLRuntimeError(
                Kind::invalidManifest,
                std::string("Model manifest: every entry of \"") + what + "\" needs a name");
        }
        d.name = item["name"].get<std::string>();
        // An entry without a dataType counts as Float32. A name that toString does not produce is
        // refused below, and the match is case-sensitive, so "float32" fails.
        const std::string typeName = item.value("dataType", std::string("Float32"));
        if (!dataTypeFromString(typeName, d.dataType)) {
            throw MLRuntimeError(Kind::invalidManifest, "Model manifest: unknown data type \"" +
                                                            typeName + "\" for " + d.name);
        }
        // Whole numbers within 64 bits only: a fraction would be cut, and a larger number has
        // no dimension to become.
        const auto dimensions = [&](const nlohmann::json& list, const char* key) {
            if (!list.is_array()) {
                throw MLRuntimeError(Kind::invalidManifest, std::string("Model manifest: the ") +
                                                                key + " of " + d.name +
                                                                " must be a list");
            }
            std::vector<std::int64_t> dims;
            for (const auto& dim : list) {
                // The parser stores non-negative integers as unsigned, hence the extra bound:
                // 9223372036854775807 passes and 9223372036854775808 does not. 3.0 is refused
                // because it parses as a floating-point number, while -1 passes.
                const bool whole = dim.is_number_integer() &&
                                   (!dim.is_number_unsigned() ||
                                    dim.get<std::uint64_t>() <=
                                        std::uint64_t(std::numeric_limits<std::int64_t>::max()));
                if (!whole) {
                    throw MLRuntimeError(Kind::invalidManifest,
                                         std::string("Model manifest: the ") + key + " of " +
                                             d.name + " must hold whole numbers");
                }
                dims.push_back(dim.get<std::int64_t>());
            }
            return dims;
        };
        // The three shape keys are independent, so an entry may carry several of them. A key that
        // is left out keeps its field at the default, but an explicit null counts as present and
        // is refused as not being a list.
        if (item.contains("shape")) {
            d.shape = dimensions(item["shape"], "shape");
        }
        if (item.contains("enumeratedShapes")) {
            const auto& shapes = item["enumeratedShapes"];
            if (!shapes.is_array()) {
                throw MLRuntimeError(
                    Kind::invalidManifest,
                    "Model manifest: the enumeratedShapes of " + d.name + " must be a list");
            }
            // Each inner list goes through the same whole-number check: [[1, 3], [1, 5]] adds two
            // shapes of two dimensions.
            for (const auto& shape : shapes)
                d.enumeratedShapes.push_back(dimensions(shape, "enumeratedShapes"));
        }
        if (item.contains("shapeRange")) {
            const auto& ranges = item["shapeRange"];
            if (!ranges.is_array()) {
                throw MLRuntimeError(Kind::invalidManifest, "Model manifest: the shapeRange of " +
                                                                d.name + " must be a list");
            }
            for (const auto& range : ranges) {
                const auto bounds = dimensions(range, "shapeRange");
                // The size is tested before bounds[0] and bounds[1] are read. [1, 512] becomes one
                // range with lower 1 and upper 512.
                if (bounds.size() != 2) {
                    throw MLRuntimeError(Kind::invalidManifest,
                                         "Model manifest: each shapeRange entry of " + d.name +
                                             " is a [lower, upper] pair");
                }
                d.sizeRanges.push_back({bounds[0], bounds[1]});
            }
        }
        d.isOptional = item.value("optional", false);
        out.push_back(std::move(d));
    }
    return out;
}

struct Function {
    std::string method;
    std::vector<MLFeatureDescription> inputs, outputs, states;
};

// Reads one function entry, where a missing feature list becomes an empty one. The caller picks
// the fallback method: the function's own name under "functions", or "forward" when the manifest
// itself is the entry.
ManifestFunction parseFunction(const nlohmann::json& entry, const std::string& defaultMethod) {
    ManifestFunction f;
    f.method = entry.value("method", defaultMethod);
    f.inputs = parseFeatures(entry.value("inputs", nlohmann::json()), "inputs");
    f.outputs = parseFeatures(entry.value("outputs", nlohmann::json()), "outputs");
    f.states = parseFeatures(entry.value("states", nlohmann::json()), "states");
    return f;
}

// Indexes the descriptions by name. When a name occurs twice the later entry replaces the earlier
// one in the map, while the list it came from still holds both.
std::map<std::string, MLFeatureDescription> byName(const std::vector<MLFeatureDescription>& list) {
    std::map<std::string, MLFeatureDescription> map;
    for (const auto& d : list) {
        map[d.name] = d;
    }
    return map;
}

}  // namespace

// Picks one function, parses its features and fills the description from it. The functions not
// chosen contribute their names but their features are not parsed, so a mistake in one of them
// goes unreported here.
ModelManifest readModelManifest(const std::filesystem::path& compiledModelFolder,
                                const MLModelConfiguration& configuration) {
    const auto manifestPath = compiledModelFolder / "manifest.json";
    std::ifstream manifestFile(manifestPath);
    if (!manifestFile) {
        throw MLRuntimeError(
            Kind::modelLoadFailed,
            "Compiled model at " + compiledModelFolder.string() + " has no readable manifest.json");
    }
    // The false argument turns off parse exceptions, so bad JSON comes back as a discarded value
    // and is tested next. Valid JSON that is not an object, such as [], is refused too, since the
    // key lookups below need an object.
    nlohmann::json manifest = nlohmann::json::parse(manifestFile, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        throw MLRuntimeError(
            Kind::invalidManifest,
            "The manifest.json of " + compiledModelFolder.string() + " is not a JSON object");
    }

    ModelManifest impl;
    // Library exceptions raised in this block, for example by a "method" that is a number, leave
    // as invalidManifest. The MLRuntimeErrors thrown inside are of another type and pass through
    // with their own kind.
    try {
        if (manifest.contains("functions")) {
            const auto& functions = manifest["functions"];
            // An empty object has to be refused here, because front() on the name list below needs
            // at least one name.
            if (!functions.is_object() || functions.empty()) {
                throw MLRuntimeError(
                    Kind::invalidManifest,
                    "Model manifest: \"functions\" must name at least one function");
            }
            // JSON objects of this type iterate in key order, not file order: "generate" written
            // before "encode" still lists "encode" first.
            for (const auto& [name, entry] : functions.items()) {
                impl.description.functionNames.push_back(name);
            }
            // The configuration's name wins, then the manifest's defaultFunction, then the first
            // name in key order. The fallback is evaluated even when the configuration names a
            // function, so a defaultFunction that is not a string fails either way.
            std::string chosen = configuration.functionName.value_or(
                manifest.value("defaultFunction", impl.description.functionNames.front()));
            // This check also covers a defaultFunction that names no entry, and it must precede
            // functions[chosen], which needs an existing key.
            if (!functions.contains(chosen)) {
                throw MLRuntimeError(Kind::functionNotFound,
                                     "Function '" + chosen + "' is not offered by the model at " +
                                         compiledModelFolder.string());
            }
            impl.description.functionName = chosen;
            impl.function = parseFunction(functions[chosen], chosen);
        } else {
            // Without "functions" the whole manifest describes a single function known as "main".
            // Asking for "main" or for nothing works, and another name is refused as it would be
            // above.
            if (configuration.functionName && *configuration.functionName != "main") {
                throw MLRuntimeError(Kind::functionNotFound,
                                     "Function '" + *configuration.functionName +
                                         "' is not offered by the model at " +
                                         compiledModelFolder.string());
            }
            impl.description.functionNames = {"main"};
            impl.description.functionName = "main";
            impl.function = parseFunction(manifest, "forward");
        }
    } catch (const nlohmann::json::exception& e) {
        throw MLRuntimeError(Kind::invalidManifest, std::string("Model manifest: ") + e.what());
    }
    // Metadata is optional and never fails a load: a value of the wrong type is passed over, and
    // entries that are not strings are dropped. An empty object still sets the field, to an empty
    // map.
    if (const auto found = manifest.find("creatorDefinedMetadata");
        found != manifest.end() && found->is_object()) {
        auto& metadata = impl.description.creatorDefinedMetadata.emplace();
        for (const auto& [key, value] : found->items())
            if (value.is_string())
                metadata[key] = value.get<std::string>();
    }
    // The maps are copies made for lookup by name; impl.function keeps the lists in manifest
    // order.
    impl.description.inputDescriptionsByName = byName(impl.function.inputs);
    impl.description.outputDescriptionsByName = byName(impl.function.outputs);
    impl.description.stateDescriptionsByName = byName(impl.function.states);
    return impl;
}

}  // namespace murmeltide::detail
