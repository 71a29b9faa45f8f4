/*
 * Holds named feature values in a map and hands them out by name, so that one model's output can
 * serve as another's input under a different name. Both chain functions look the output up in the
 * source provider first and return null when it is absent, so the result must be checked before
 * use. For batches, waveforms and masks are paired by position, one provider to a pair.
 */
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) {
        names.insert(entry.first);
    }
    return names;
}

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(
    const MLFeatureProvider& provider, const std::string& outputName,
    const std::string& inputName) {
    auto value = provider.featureValue(outputName);
    if (!value) {
        return nullptr;
    }
    return std::make_shared<ZeroCopyFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{inputName, *value}});
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>>
ZeroCopyDiarizerFeatureProvider::batchProvider(const std::vector<MLMultiArrayPtr>& waveforms,
                                               const std::vector<MLMultiArrayPtr>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // The longer list is cut to the shorter: 3 waveforms with 2 masks give 2 providers, and an
    // empty list gives none.
    const std::size_t n = std::min(waveforms.size(), masks.size());
    for (std::size_t i = 0; i < n; ++i) {
        providers.push_back(
            std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
                {"waveform", MLFeatureValue::multiArray(waveforms[i])},
                {"mask", MLFeatureValue::multiArray(masks[i])}}));
    }
    return providers;
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const MLFeatureProvider& provider, const std::string& outputName, const std::string& inputName,
    std::map<std::string, MLFeatureValue> features) {
    auto value = provider.featureValue(outputName);
    if (!value) {
        return nullptr;
    }
    // The chained value replaces an entry already stored under `inputName`; the other entries of
    // `features` are kept.
    features.insert_or_assign(inputName, *value);
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(features));
}

}  // namespace murmeltide
