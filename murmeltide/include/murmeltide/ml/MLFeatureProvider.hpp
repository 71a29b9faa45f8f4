#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

enum class MLFeatureType { invalid, int64, double_, string, multiArray };

// One named value handed to or taken from a model. A multi-array value holds the array by
// reference: no copy is made.
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    static MLFeatureValue multiArray(MLMultiArrayPtr array);
    static MLFeatureValue int64(std::int64_t value);
    static MLFeatureValue doubleValue(double value);
    static MLFeatureValue string(std::string value);

    MLFeatureType type() const noexcept;
    // The array, or nothing when the value is not a multi-array.
    const MLMultiArrayPtr& multiArrayValue() const noexcept;
    std::int64_t int64Value() const noexcept;
    double doubleValue() const noexcept;
    const std::string& stringValue() const noexcept;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, MLMultiArrayPtr> value_;
};

// Named features, as models take and give them.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;

    // The multi-array under `name`, or nothing when absent or of another type.
    MLMultiArrayPtr multiArray(const std::string& name) const;
};
using MLFeatureProviderPtr = std::shared_ptr<const MLFeatureProvider>;

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return features_; }

private:
    std::map<std::string, MLFeatureValue> features_;
};

}  // namespace murmeltide
