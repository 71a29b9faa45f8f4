/*
 * Holds numbers of four element types and reaches them through a shape and strides counted in
 * elements. Memory comes zeroed from make, from a caller's pointer through wrap, or with an owner
 * object through adopt, while view lays a second array over an existing one's memory. These paths
 * meet in share, and the storage pointer handed to it keeps owned memory alive until the last
 * array using it goes. Element access first turns an index into an offset, then readAt or writeAt
 * converts between double and the stored type.
 */
#include "murmeltide/ml/MLMultiArray.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace murmeltide {

// Formats a shape for messages: {2, 3} gives "[2, 3]" and an empty shape gives "[]".
std::string shapeDescription(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

std::string_view toString(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16:
            return "Float16";
        case MLMultiArrayDataType::float32:
            return "Float32";
        case MLMultiArrayDataType::float64:
            return "Float64";
        case MLMultiArrayDataType::int32:
            return "Int32";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "Unknown";
}

// Compares against the names toString gives, so the two stay in step; a new type must be added to
// this list as well. On failure out is left untouched.
bool dataTypeFromString(std::string_view text, MLMultiArrayDataType& out) noexcept {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                      MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
        if (text == toString(type)) {
            out = type;
            return true;
        }
    }
    return false;
}

std::size_t elementSize(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16:
            return 2;
        case MLMultiArrayDataType::float64:
            return 8;
        // Float32 and Int32 share this branch.
        default:
            return 4;
    }
}

// Converts to the 16-bit format by integer work on the float's bits, rounding to nearest with ties
// to even. The sign is set aside first and joined again at each return, so -0.0 stays negative.
std::uint16_t floatToHalf(float value) noexcept {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const std::uint32_t absBits = x & 0x7fffffffu;
    if (absBits >= 0x7f800000u) {  // infinity or NaN
        // Infinity becomes 0x7c00. A NaN gets the extra bit 0x200, without which it would turn
        // into infinity; its payload is not kept.
        return static_cast<std::uint16_t>(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u));
    }
    // 0x477ff000 is 65520, halfway between 65504, the largest finite half, and 65536. It and
    // larger values become infinity, while 65519 goes on and rounds down to 65504.
    if (absBits >= 0x477ff000u) {  // rounds to a value beyond the half range
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    // The bound is 2^-14, the smallest normal half. A value just under it may round up to 1024
    // steps, which is 0x0400, the bit pattern of that smallest normal.
    if (absBits < 0x38800000u) {  // subnormal half or zero
        const float magnitude = std::bit_cast<float>(absBits);
        // 2^-24 is the smallest subnormal step; nearbyint rounds half to even.
        const auto steps = static_cast<std::uint32_t>(std::nearbyint(magnitude * 16777216.0f));
        return static_cast<std::uint16_t>(sign | steps);
    }
    const std::uint32_t mantissa = absBits & 0x007fffffu;
    // Moves the exponent from bias 127 to bias 15. For 2^-14 the stored 113 wraps below zero in
    // unsigned arithmetic and adding 15 brings it back to 1.
    const std::uint32_t exponent = (absBits >> 23) - 127 + 15;
    std::uint32_t half = (exponent << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // The 13 dropped bits decide the rounding: above half goes up, exactly half goes up only if
    // the result is odd. Just under 2.0, 0x3fff becomes 0x4000, which is 2.0.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        ++half;  // may carry into the exponent, which is the right result
    }
    return static_cast<std::uint16_t>(sign | half);
}

// Every half fits a float exactly, so nothing is rounded here.
float halfToFloat(std::uint16_t bits) noexcept {
    const std::uint32_t sign = (bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1fu;
    const std::uint32_t mantissa = bits & 0x3ffu;
    // Zero and subnormals have no implied leading one, so the mantissa counts steps of 2^-24.
    // Negating the float keeps the sign of negative zero.
    if (exponent == 0) {
        const float magnitude = static_cast<float>(mantissa) / 16777216.0f;
        return sign ? -magnitude : magnitude;
    }
    // Exponent 31 marks infinity or NaN; shifting the mantissa along keeps a NaN from becoming
    // infinity.
    if (exponent == 31) {
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    }
    return std::bit_cast<float>(sign | ((exponent - 15 + 127) << 23) | (mantissa << 13));
}

// Runs when the last array or view sharing this storage is gone, so the deallocator is called once
// for the block.
MLMultiArray::Storage::~Storage() {
    if (deallocator) {
        deallocator(base);
    }
}

namespace {

// A shape without dimensions gives 1, a single scalar element; a zero dimension gives 0.
std::int64_t product(const std::vector<std::int64_t>& shape) {
    std::int64_t n = 1;
    for (auto d : shape) {
        n *= d;
    }
    return n;
}

void checkShape(const std::vector<std::int64_t>& shape) {
    for (auto d : shape) {
        if (d < 0) {
            throw MLRuntimeError(MLRuntimeError::Kind::invalidShape,
                                 "Multi-array dimensions must not be negative");
        }
    }
}

// Counts constructions, views included, and is not lowered when an array goes. Relaxed order is
// enough because no other data is published through it.
std::atomic<std::uint64_t> arraysMade{0};

}  // namespace

std::uint64_t MLMultiArray::createdCount() noexcept {
    return arraysMade.load(std::memory_order_relaxed);
}

// Row-major strides in elements, the last dimension closest together: {2, 3, 4} gives {12, 4, 1}.
// A zero dimension counts as 1 so that the strides before it do not collapse to zero.
std::vector<std::int64_t> MLMultiArray::contiguousStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= std::max<std::int64_t>(shape[i], 1);
    }
    return strides;
}

// count_ is computed from the member shape_, since the parameter has been moved from. Members
// initialise in declaration order, so shape_ must stay declared before count_.
MLMultiArray::MLMultiArray(std::shared_ptr<void> storage, void* data,
                           std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                           MLMultiArrayDataType type)
    : storage_(std::move(storage)),
      data_(data),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      type_(type),
      count_(product(shape_)) {
    arraysMade.fetch_add(1, std::memory_order_relaxed);
}

MLMultiArrayPtr MLMultiArray::make(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    checkShape(shape);
    const std::size_t size = elementSize(type);
    std::size_t bytes = size;
    // Dividing the limit before multiplying catches overflow without causing it. Zero dimensions
    // skip the division, and once bytes is 0 it stays 0.
    for (auto d : shape) {
        if (d != 0 &&
            bytes > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(d)) {
            throw MLRuntimeError(MLRuntimeError::Kind::allocationFailed,
                                 "Multi-array is too large to allocate");
        }
        bytes *= static_cast<std::size_t>(d);
    }
    // calloc gives zeroed memory, which reads as 0 in all four types. At least one byte is
    // requested because a zero-sized request may return null and would look like a failure.
    void* memory = std::calloc(std::max<std::size_t>(bytes, 1), 1);
    if (memory == nullptr) {
        throw MLRuntimeError(
            MLRuntimeError::Kind::allocationFailed,
            "Multi-array allocation of " + std::to_string(bytes) + " bytes failed");
    }
    // Computed before the call, since shape is moved in the same argument list and the order in
    // which arguments are evaluated is not fixed.
    auto strides = contiguousStrides(shape);
    return wrap(memory, std::move(shape), type, std::move(strides), [](void* p) { std::free(p); });
}

// Puts an array over existing memory. With a deallocator the array takes ownership; without one
// the caller must keep the memory alive as long as the array and its views.
MLMultiArrayPtr MLMultiArray::wrap(void* data, std::vector<std::int64_t> shape,
                                   MLMultiArrayDataType type, std::vector<std::int64_t> strides,
                                   Deallocator deallocator) {
    checkShape(shape);
    if (strides.empty()) {
        strides = contiguousStrides(shape);
    }
    if (strides.size() != shape.size()) {
        // The memory was handed over together with the deallocator, so it is released before this
        // throw.
        if (deallocator) {
            deallocator(data);
        }
        throw MLRuntimeError(MLRuntimeError::Kind::invalidShape,
                             "Multi-array strides must have one entry per dimension");
    }
    // Null is accepted when the shape has no elements, since nothing will be read through it.
    if (data == nullptr && product(shape) > 0) {
        throw MLRuntimeError(MLRuntimeError::Kind::allocationFailed,
                             "Multi-array memory is missing");
    }
    // Memory the caller keeps needs nothing to free it, and nothing allocated to say so.
    std::shared_ptr<Storage> storage;
    if (deallocator) {
        storage = std::make_shared<Storage>();
        storage->base = data;
        storage->deallocator = std::move(deallocator);
    }
    return share(std::move(storage), data, std::move(shape), std::move(strides), type);
}

// For memory that belongs to another object: holding owner keeps it alive. Shape and strides are
// taken as given, so the caller must pass a matching pair.
MLMultiArrayPtr MLMultiArray::adopt(void* data, std::vector<std::int64_t> shape,
                                    std::vector<std::int64_t> strides, MLMultiArrayDataType type,
                                    std::shared_ptr<void> owner, std::shared_ptr<void> engine) {
    MLMultiArrayPtr array =
        share(std::move(owner), data, std::move(shape), std::move(strides), type);
    // Not yet shared with anyone: set before any reader can look, so no once-flag is needed.
    array->engine_ = std::move(engine);
    // The release store comes after engine_ is set, so a thread that loads the flag with acquire
    // order and sees true also sees engine_.
    array->engineReady_.store(true, std::memory_order_release);
    return array;
}

MLMultiArrayPtr MLMultiArray::share(std::shared_ptr<void> storage, void* data,
                                    std::vector<std::int64_t> shape,
                                    std::vector<std::int64_t> strides, MLMultiArrayDataType type) {
    // make_shared needs a public constructor; this one is reachable only from here.
    struct Shared final : MLMultiArray {
        Shared(std::shared_ptr<void> storage, void* data, std::vector<std::int64_t> shape,
               std::vector<std::int64_t> strides, MLMultiArrayDataType type)
            : MLMultiArray(std::move(storage), data, std::move(shape), std::move(strides), type) {}
    };
    return std::make_shared<Shared>(std::move(storage), data, std::move(shape), std::move(strides),
                                    type);
}

// Shares the source's storage, so an owned block outlives the source array while a view remains.
// The caller answers for the offset and strides staying within that memory.
MLMultiArrayPtr MLMultiArray::view(const MLMultiArrayPtr& source, std::int64_t elementOffset,
                                   std::vector<std::int64_t> shape,
                                   std::vector<std::int64_t> strides) {
    checkShape(shape);
    if (strides.empty()) {
        strides = contiguousStrides(shape);
    }
    if (strides.size() != shape.size()) {
        throw MLRuntimeError(MLRuntimeError::Kind::invalidShape,
                             "Multi-array strides must have one entry per dimension");
    }
    // The offset is in elements from the source's own first element, so offsets of nested views
    // add up. For Float32 an offset of 6 moves 24 bytes; the signed cast keeps a negative offset
    // negative.
    auto* bytes = static_cast<std::byte*>(source->data_) +
                  elementOffset * static_cast<std::int64_t>(elementSize(source->type_));
    return share(source->storage_, bytes, std::move(shape), std::move(strides), source->type_);
}

// Compares the strides with row-major ones from the last dimension back: shape {2, 3} with strides
// {4, 1} fails because 3 was expected. The stride of a dimension of size 1 is ignored, as it is
// never stepped along.
bool MLMultiArray::isContiguous() const noexcept {
    std::int64_t expected = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != expected) {
            return false;
        }
        expected *= shape_[i];
    }
    return true;
}

// Splits a row-major index into coordinates, last dimension first, and weights them by the
// strides. With shape {2, 3} and strides {4, 1}, index 4 is row 1, column 1, so the offset is 5.
std::int64_t MLMultiArray::offsetOfLinearIndex(std::int64_t index) const noexcept {
    std::int64_t offset = 0;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        const std::int64_t d = shape_[i];
        // Guards the remainder and division below against a zero dimension.
        if (d <= 0) {
            return 0;
        }
        offset += (index % d) * strides_[i];
        index /= d;
    }
    return offset;
}

// double holds each of the four types exactly, so reading loses nothing. The offset is in elements
// and must already be checked, as the numberAt overloads do.
double MLMultiArray::readAt(std::int64_t offset) const noexcept {
    switch (type_) {
        case MLMultiArrayDataType::float16:
            return halfToFloat(data<std::uint16_t>()[offset]);
        case MLMultiArrayDataType::float32:
            return data<float>()[offset];
        case MLMultiArrayDataType::float64:
            return data<double>()[offset];
        case MLMultiArrayDataType::int32:
            return data<std::int32_t>()[offset];
    }
    return 0;
}

void MLMultiArray::writeAt(std::int64_t offset, double value) noexcept {
    switch (type_) {
        case MLMultiArrayDataType::float16:
            data<std::uint16_t>()[offset] = floatToHalf(static_cast<float>(value));
            break;
        case MLMultiArrayDataType::float32:
            data<float>()[offset] = static_cast<float>(value);
            break;
        case MLMultiArrayDataType::float64:
            data<double>()[offset] = value;
            break;
        case MLMultiArrayDataType::int32:
            // The cast drops the fraction toward zero: 2.9 is stored as 2 and -2.9 as -2.
            data<std::int32_t>()[offset] = static_cast<std::int32_t>(value);
            break;
    }
}

namespace {

void checkLinearIndex(std::int64_t index, std::int64_t count) {
    // An empty array has count 0, so every index is refused.
    if (index < 0 || index >= count) {
        throw std::out_of_range("Multi-array index " + std::to_string(index) +
                                " out of range for " + std::to_string(count) + " elements");
    }
}

}  // namespace

double MLMultiArray::numberAt(std::int64_t index) const {
    checkLinearIndex(index, count_);
    return readAt(offsetOfLinearIndex(index));
}

void MLMultiArray::setNumber(std::int64_t index, double value) {
    checkLinearIndex(index, count_);
    writeAt(offsetOfLinearIndex(index), value);
}

namespace {

// Checks each coordinate against its own dimension, so an index too large for its row cannot slip
// into the next. With strides {4, 1}, {1, 2} gives 6.
std::int64_t offsetOf(const std::vector<std::int64_t>& indices,
                      const std::vector<std::int64_t>& shape,
                      const std::vector<std::int64_t>& strides) {
    if (indices.size() != shape.size()) {
        throw std::out_of_range("Multi-array index has the wrong number of dimensions");
    }
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] < 0 || indices[i] >= shape[i]) {
            throw std::out_of_range("Multi-array index out of range");
        }
        offset += indices[i] * strides[i];
    }
    return offset;
}

}  // namespace

double MLMultiArray::numberAt(const std::vector<std::int64_t>& indices) const {
    return readAt(offsetOf(indices, shape_, strides_));
}

void MLMultiArray::setNumber(const std::vector<std::int64_t>& indices, double value) {
    writeAt(offsetOf(indices, shape_, strides_), value);
}

void MLMultiArray::fill(double value) {
    if (type_ != MLMultiArrayDataType::float32 && type_ != MLMultiArrayDataType::int32) {
        return;
    }
    // Padded arrays keep their rows apart, so the elements are found through the strides
    // rather than as one run from the start (which would miss the tail of later rows).
    if (isContiguous()) {
        // With no gaps between elements, one run of count_ covers the array.
        if (type_ == MLMultiArrayDataType::float32) {
            std::fill_n(data<float>(), count_, static_cast<float>(value));
        } else {
            std::fill_n(data<std::int32_t>(), count_, static_cast<std::int32_t>(value));
        }
        return;
    }
    for (std::int64_t i = 0; i < count_; ++i) {
        writeAt(offsetOfLinearIndex(i), value);
    }
}

void MLMultiArray::prefetchToNeuralEngine() const {
    if (count_ < 1) {
        return;
    }
    // Storing into a volatile obliges the compiler to keep both reads, of the first and the last
    // element, though their values are not used.
    volatile double sink = readAt(0);
    sink = readAt(offsetOfLinearIndex(count_ - 1));
    (void)sink;
}

std::vector<float> MLMultiArray::toFloatVector() const {
    std::vector<float> out(static_cast<std::size_t>(count_));
    if (type_ == MLMultiArrayDataType::float32 && isContiguous()) {
        // An empty array may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (count_ > 0)
            std::memcpy(out.data(), data_, static_cast<std::size_t>(count_) * sizeof(float));
        return out;
    }
    // The other types and padded layouts go element by element in row-major order, so padding is
    // left out. Narrowing to float may round: the Int32 value 16777217 becomes 16777216.
    for (std::int64_t i = 0; i < count_; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<float>(readAt(offsetOfLinearIndex(i)));
    }
    return out;
}

}  // namespace murmeltide
