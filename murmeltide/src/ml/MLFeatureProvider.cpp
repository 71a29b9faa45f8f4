/*
 * Wraps model inputs and outputs as tagged values and looks them up by name. The static factories
 * each store one alternative in `value_`, and the accessors read it back without throwing, giving
 * a null, zero or empty fallback on a type mismatch. Providers hand out whole values through
 * `featureValue`, on which the `multiArray` shortcut is built.
 */
#include "murmeltide/ml/MLFeatureProvider.hpp"

namespace murmeltide {

MLFeatureValue MLFeatureValue::multiArray(MLMultiArrayPtr array) {
    MLFeatureValue v;
    v.value_ = std::move(array);
    return v;
}

MLFeatureValue MLFeatureValue::int64(std::int64_t value) {
    MLFeatureValue v;
    v.value_ = value;
    return v;
}

MLFeatureValue MLFeatureValue::doubleValue(double value) {
    MLFeatureValue v;
    v.value_ = value;
    return v;
}

MLFeatureValue MLFeatureValue::string(std::string value) {
    MLFeatureValue v;
    v.value_ = std::move(value);
    return v;
}

MLFeatureType MLFeatureValue::type() const noexcept {
    // The case numbers follow the order of the alternatives in `value_`, so reordering them there
    // means changing these too.
    switch (value_.index()) {
        case 1:
            return MLFeatureType::int64;
        case 2:
            return MLFeatureType::double_;
        case 3:
            return MLFeatureType::string;
        case 4:
            return MLFeatureType::multiArray;
        default:
            return MLFeatureType::invalid;
    }
}

const MLMultiArrayPtr& MLFeatureValue::multiArrayValue() const noexcept {
    // A static null gives the returned reference something that outlives the call.
    static const MLMultiArrayPtr none;
    const auto* array = std::get_if<MLMultiArrayPtr>(&value_);
    return array ? *array : none;
}

std::int64_t MLFeatureValue::int64Value() const noexcept {
    // Nothing is converted: a value holding the double 3.0 reads as 0 here.
    const auto* v = std::get_if<std::int64_t>(&value_);
    return v ? *v : 0;
}

double MLFeatureValue::doubleValue() const noexcept {
    const auto* v = std::get_if<double>(&value_);
    return v ? *v : 0.0;
}

const std::string& MLFeatureValue::stringValue() const noexcept {
    static const std::string empty;
    const auto* v = std::get_if<std::string>(&value_);
    return v ? *v : empty;
}

MLMultiArrayPtr MLFeatureProvider::multiArray(const std::string& name) const {
    auto value = featureValue(name);
    // A missing name and a value of another type both give null.
    return value ? value->multiArrayValue() : nullptr;
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) {
        names.insert(name);
    }
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(
    const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) {
        return std::nullopt;
    }
    // The copy shares its array with the stored value, not the elements' own duplicate.
    return it->second;
}

}  // namespace murmeltide
