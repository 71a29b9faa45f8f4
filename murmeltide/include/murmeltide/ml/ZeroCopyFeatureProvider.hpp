#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"

namespace murmeltide {

// Hands a fixed dictionary of features (the caller's arrays, not copies) to a prediction.
class ZeroCopyFeatureProvider : public MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    // Passes one model's output on as the next model's input: a provider holding only the
    // value of `outputName` under `inputName`, or nothing when `provider` lacks the output.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const MLFeatureProvider& provider,
                                                          const std::string& outputName,
                                                          const std::string& inputName);

protected:
    std::map<std::string, MLFeatureValue> features_;
};

class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
public:
    using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

    // One provider with "waveform" and "mask" per pair, for the shorter list's length.
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<MLMultiArrayPtr>& waveforms, const std::vector<MLMultiArrayPtr>& masks);
    // `features` with the value of `outputName` stored under `inputName` (replacing it), or
    // nothing when `provider` lacks the output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const MLFeatureProvider& provider, const std::string& outputName,
        const std::string& inputName, std::map<std::string, MLFeatureValue> features);
};

}  // namespace murmeltide
