#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The element types a model array can hold. The raw values are the ones model manifests and
// error texts use ("Expected Int32 for x, got 65568").
enum class MLMultiArrayDataType : int {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

// A shape as model errors write it: "[1, 1024, 188]".
std::string shapeDescription(const std::vector<std::int64_t>& shape);

// "Float16", "Float32", "Float64", "Int32".
std::string_view toString(MLMultiArrayDataType type) noexcept;
// Accepts exactly the four names above; anything else yields false.
bool dataTypeFromString(std::string_view text, MLMultiArrayDataType& out) noexcept;
std::size_t elementSize(MLMultiArrayDataType type) noexcept;

// Failures of the model runtime layer: arrays, providers, model loading and predictions.
class MLRuntimeError : public MurmeltideError {
public:
    enum class Kind {
        allocationFailed,
        invalidShape,
        unsupportedDataType,
        featureMissing,
        featureTypeMismatch,
        // An output backing whose shape or data type does not fit the output it was bound to.
        outputBackingMismatch,
        modelLoadFailed,
        invalidManifest,
        functionNotFound,
        predictionFailed,
    };
    MLRuntimeError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class MLMultiArray;
using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;

// A multi-dimensional array over raw memory with a shape, strides (in elements) and an element
// type. Arrays are shared by reference (MLMultiArrayPtr): a model that writes into an output
// backing changes the very array its caller holds. Views share the memory of their source and
// keep it alive, so a view can never outlive the bytes it reads.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;

    // A new zero-filled array with contiguous row-major strides.
    static MLMultiArrayPtr make(std::vector<std::int64_t> shape, MLMultiArrayDataType type);
    // Wraps memory the caller owns. `deallocator` runs when the last array over it goes
    // (none: the caller keeps ownership). Strides default to contiguous row-major.
    static MLMultiArrayPtr wrap(void* data, std::vector<std::int64_t> shape,
                                MLMultiArrayDataType type, std::vector<std::int64_t> strides = {},
                                Deallocator deallocator = {});
    // An array over `source`'s memory starting `elementOffset` elements in. The caller checks
    // that the view fits; see ANEMemoryUtils and ANEMemoryOptimizer for the checked forms.
    static MLMultiArrayPtr view(const MLMultiArrayPtr& source, std::int64_t elementOffset,
                                std::vector<std::int64_t> shape, std::vector<std::int64_t> strides);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;
    ~MLMultiArray() = default;

    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
    MLMultiArrayDataType dataType() const noexcept { return type_; }
    // Product of the dimensions (1 for an empty shape).
    std::int64_t count() const noexcept { return count_; }
    void* dataPointer() const noexcept { return data_; }
    template <typename T>
    T* data() const noexcept {
        return static_cast<T*>(data_);
    }
    // Whether the strides are the row-major strides of the shape.
    bool isContiguous() const noexcept;

    // Element offset (in elements from dataPointer) of the element at a logical row-major
    // linear index; honours the strides.
    std::int64_t offsetOfLinearIndex(std::int64_t index) const noexcept;
    // Element value as a number through its logical linear index (row-major over the shape).
    double numberAt(std::int64_t index) const;
    void setNumber(std::int64_t index, double value);
    double numberAt(const std::vector<std::int64_t>& indices) const;
    void setNumber(const std::vector<std::int64_t>& indices, double value);

    // Sets every element to `value` (Float32 and Int32 arrays; others are left unchanged).
    // Padding between rows is not touched.
    void fill(double value);
    // Reads the first and the last element and discards them; an empty array is left alone.
    void prefetchToNeuralEngine() const;

    // Elements copied out in logical order, converted to float.
    std::vector<float> toFloatVector() const;

    // Contiguous row-major strides of a shape.
    static std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);

    // How many arrays (views included) this process has made so far; lets tests show that a
    // hot loop makes none.
    static std::uint64_t createdCount() noexcept;

    // What the model engine keeps with this array (its tensor over the array's memory), made by
    // `make` on first use and kept as long as the array: arrays reused from prediction to
    // prediction are then not wrapped again each time. Opaque outside the engine.
    template <typename Make>
    const std::shared_ptr<void>& engineHandle(Make&& make) const {
        // Looked up on every prediction for every input: once made, a load is all it costs.
        if (!engineReady_.load(std::memory_order_acquire)) {
            std::call_once(engineOnce_, [&] {
                engine_ = make();
                engineReady_.store(true, std::memory_order_release);
            });
        }
        return engine_;
    }

private:
    friend class MLModel;
    // An array over memory that `owner` keeps alive (no deallocator of its own), with `engine`
    // as its engine handle from the start: a model's fresh output, whose tensor is both.
    static MLMultiArrayPtr adopt(void* data, std::vector<std::int64_t> shape,
                                 std::vector<std::int64_t> strides, MLMultiArrayDataType type,
                                 std::shared_ptr<void> owner, std::shared_ptr<void> engine);

    struct Storage {
        void* base = nullptr;
        Deallocator deallocator;
        ~Storage();
    };
    MLMultiArray(std::shared_ptr<void> storage, void* data, std::vector<std::int64_t> shape,
                 std::vector<std::int64_t> strides, MLMultiArrayDataType type);
    // The array and its reference count in one allocation: a prediction makes one array per
    // fresh output.
    static MLMultiArrayPtr share(std::shared_ptr<void> storage, void* data,
                                 std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                                 MLMultiArrayDataType type);
    double readAt(std::int64_t offset) const noexcept;
    void writeAt(std::int64_t offset, double value) noexcept;

    // What keeps the memory alive: a Storage for made and wrapped arrays (and views of them), or
    // the engine's own buffer for an adopted one.
    std::shared_ptr<void> storage_;
    void* data_;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType type_;
    std::int64_t count_;
    mutable std::once_flag engineOnce_;
    mutable std::atomic<bool> engineReady_{false};
    mutable std::shared_ptr<void> engine_;
};

// IEEE half-precision conversions (round to nearest even).
std::uint16_t floatToHalf(float value) noexcept;
float halfToFloat(std::uint16_t bits) noexcept;

}  // namespace murmeltide
