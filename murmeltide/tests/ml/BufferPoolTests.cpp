/*
 * Checks the memory side of model input: the padded layout of aligned arrays, views and copies
 * that respect it, the two ways of reusing arrays, and feature providers that pass arrays on by
 * reference. ANEMemoryUtils does the layout and allocation; ANEMemoryOptimizer keeps one buffer
 * per name, while MLArrayCache keeps lists of arrays per shape and type. The tests often compare
 * pointers, since reuse and copying would look the same by value. Padding is the common thread:
 * logical elements and storage positions differ whenever a row is not a multiple of 16 floats.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"
#include "murmeltide/ml/MLArrayCache.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

using namespace murmeltide;
using Shape = std::vector<std::int64_t>;
constexpr auto f32 = MLMultiArrayDataType::float32;

// The last stride is 1 and the one before it is the last dimension rounded up to 16 floats, which
// is 64 bytes. For {2, 3, 20}, 20 becomes 32, three rows make 96, and 2 * 96 * 4 gives 768 bytes.
// A row of exactly 16 gets no padding, and an empty shape still takes the minimum of 64 bytes.
TEST(AlignedLayoutTest, StridesAndBufferSizes) {
    struct Case {
        Shape shape;
        Shape strides;
        std::size_t bytes;
    } cases[] = {
        {{1, 1}, {16, 1}, 64},
        {{1, 17}, {32, 1}, 128},
        {{240000}, {1}, 960000},
        {{2, 3, 20}, {96, 32, 1}, 768},
        {{}, {}, 64},
        {{1, 16}, {16, 1}, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
        EXPECT_EQ(ANEMemoryUtils::alignedBufferSize(c.shape, f32), c.bytes);
    }
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);

    auto a = ANEMemoryUtils::createAlignedArray({2, 17}, f32, true);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->dataPointer()) % 64, 0u);
    EXPECT_EQ(a->strides(), (Shape{32, 1}));
    // The 34 values are the 2 * 17 logical elements; the 15 padding floats in each row are not
    // part of the vector.
    EXPECT_EQ(a->toFloatVector(), std::vector<float>(34, 0.0f));
}

TEST(AlignedLayoutTest, AllocationFailureIsAnErrorNotAnAbort) {
    // The two shapes fail differently. The first has 2^80 elements, which overflows a 64-bit
    // count; the second has 2^48, whose 2^50 bytes can be computed but not allocated. Both have to
    // end in the same error kind.
    for (const Shape& shape : {Shape{1ll << 40, 1ll << 40}, Shape{1ll << 44, 16}}) {
        try {
            ANEMemoryUtils::createAlignedArray(shape, f32, true);
            ADD_FAILURE();
        } catch (const ANEMemoryUtils::ANEMemoryError& e) {
            EXPECT_EQ(e.kind(), ANEMemoryUtils::ANEMemoryError::Kind::allocationFailed);
        }
    }
    ANEMemoryOptimizer pool;
    try {
        // Through the pool the same failure appears as a DiarizerError. The name must not stay
        // behind in the pool, which the count of 0 below checks.
        pool.getPooledBuffer("huge", {1ll << 44, 16}, f32);
        FAIL();
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.kind(), DiarizerError::Kind::memoryAllocationFailed);
        EXPECT_STREQ(e.what(), "Failed to allocate aligned memory for a model array.");
    }
    EXPECT_EQ(pool.pooledBufferCount(), 0u);
}

TEST(AlignedLayoutTest, ZeroCopyViewsStayInsideTheirSource) {
    auto source = ANEMemoryUtils::createAlignedArray({4, 16}, f32, true);  // extent 64
    // The view covers elements 48 to 63 and so ends exactly at the source's extent. Writing
    // through it changes the source, which shows that they share storage; starting at 49 would
    // need element 64 and throws.
    auto view = ANEMemoryUtils::createZeroCopyView(source, 48, {16});
    view->setNumber(0, 5);
    EXPECT_EQ(source->numberAt(48), 5.0);
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 49, {16}),
                 ANEMemoryUtils::ANEMemoryError);

    ANEMemoryOptimizer pool;
    // Takes shape and offset in the opposite order to createZeroCopyView and reports a bad range
    // as a DiarizerError.
    auto exact = pool.createView(source, {1, 16}, 48);
    EXPECT_EQ(exact->numberAt(0), 5.0);
    struct Case {
        std::vector<std::int64_t> shape;
        std::int64_t offset;
    };
    for (const Case& c : {Case{{1, 16}, 49},    // one element too many
                          Case{{2, 8}, 48}}) {  // 16 elements, but padded rows reach element 71
        try {
            pool.createView(source, c.shape, c.offset);
            FAIL() << "offset " << c.offset;
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), DiarizerError::Kind::invalidArrayBounds);
            EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
        }
    }
}

TEST(AlignedLayoutTest, CopiesHonourStrides) {
    // A padded source ([2, 3] with rows 16 apart) into a contiguous destination and back.
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, f32, true);
    for (int i = 0; i < 6; ++i) {
        // The index counts logical elements. Element 3 is the first of the second row and lies at
        // storage position 16 in the padded array, but at 3 in the dense one, so copying raw
        // storage across would misplace it.
        padded->setNumber(i, i + 1);
    }
    auto dense = MLMultiArray::make({2, 3}, f32);
    ANEMemoryUtils::strideAwareCopy(*padded, *dense);
    EXPECT_EQ(dense->toFloatVector(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    auto again = ANEMemoryUtils::createAlignedArray({2, 3}, f32, true);
    ANEMemoryUtils::strideAwareCopy(*padded, *again);  // equal strides: one block
    EXPECT_EQ(again->toFloatVector(), dense->toFloatVector());
    // {3, 2} holds six elements as well; the copy demands equal shapes, not just equal counts.
    auto other = MLMultiArray::make({3, 2}, f32);
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*padded, *other), ANEMemoryUtils::ANEMemoryError);

    auto half = ANEMemoryUtils::convertToFloat16(*padded);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->toFloatVector(), dense->toFloatVector());
    // An array that is already float16 is refused as a source rather than copied.
    EXPECT_THROW(ANEMemoryUtils::convertToFloat16(*half), ANEMemoryUtils::ANEMemoryError);

    // copyFloats writes the logical elements of a padded array and zeroes the rest.
    ANEMemoryOptimizer pool;
    // Filling with 9 first makes the untouched part visible: element 0, before the offset, stays
    // 9, elements 1 to 4 take the values across the row break, and element 5 is cleared.
    padded->fill(9);
    pool.copyFloats(std::vector<float>{7, 8, 9, 10}, *padded, 1, true);
    EXPECT_EQ(padded->toFloatVector(), (std::vector<float>{9, 7, 8, 9, 10, 0}));
    pool.copyFloats(std::vector<float>{1}, *padded, 7, true);  // offset past the end: nothing
    EXPECT_EQ(padded->numberAt(5), 0.0);
}

TEST(BufferPoolTest, PooledBuffersAreReplacedWhenTheShapeChanges) {
    ANEMemoryOptimizer pool;
    auto first = pool.getPooledBuffer("x", {1, 4}, f32);
    EXPECT_EQ(pool.getPooledBuffer("x", {1, 4}, f32).get(), first.get());
    // A name holds one buffer, so another shape under "x" replaces the old one. Keeping first and
    // second alive means that their addresses cannot be reused, which would spoil the pointer
    // comparisons.
    auto second = pool.getPooledBuffer("x", {1, 5}, f32);
    EXPECT_NE(second.get(), first.get());
    EXPECT_NE(pool.getPooledBuffer("x", {1, 4}, f32).get(), second.get());
    EXPECT_NE(pool.getPooledBuffer("x", {1, 4}, MLMultiArrayDataType::int32).get(), first.get());
    pool.initializePooledBuffer("y", {2}, f32);
    // Four different requests for "x" leave one entry, and "y" is the other.
    EXPECT_EQ(pool.pooledBufferCount(), 2u);
    pool.clearBufferPool();
    EXPECT_EQ(pool.pooledBufferCount(), 0u);
}

TEST(ArrayCacheTest, ReturnedArraysComeBackZeroed) {
    MLArrayCache cache;
    // One padded row, padded rows, and a layout of the caller's own (rows 7 apart).
    auto own = MLMultiArray::wrap(new float[21], {3, 5}, f32, {7, 1},
                                  [](void* p) { delete[] static_cast<float*>(p); });
    // Each array is dirtied, returned and fetched again by shape; it must be the same object and
    // read as zeros. The fetched b is not returned, so the list for {3, 5} is empty again when the
    // caller's own array goes in, and that array is the one that comes back.
    for (const auto& a : {cache.getArray({1, 8}, f32), cache.getArray({3, 5}, f32), own}) {
        a->fill(3);
        cache.returnArray(a);
        auto b = cache.getArray(a->shape(), f32);
        EXPECT_EQ(b.get(), a.get());
        EXPECT_EQ(b->toFloatVector(), std::vector<float>(static_cast<std::size_t>(a->count()), 0));
    }
}

TEST(ArrayCacheTest, ReturnLimitsShareTheCacheBetweenKeys) {
    MLArrayCache cache;
    // With one key the whole limit of 100 belongs to it, and the 101st array is not kept.
    for (int i = 0; i < 101; ++i) {
        cache.returnArray(MLMultiArray::make({1}, f32));
    }
    EXPECT_EQ(cache.cachedCount({1}, f32), 100);
    cache.clear();
    // This one array registers a second key, so each key's share falls to 100 / 2 = 50 and ten of
    // the 60 arrays returned below are turned away.
    cache.returnArray(MLMultiArray::make({1}, f32));
    for (int i = 0; i < 60; ++i) {
        cache.returnArray(MLMultiArray::make({2}, f32));
    }
    EXPECT_EQ(cache.cachedCount({2}, f32), 50);
}

TEST(ArrayCacheTest, PrewarmSplitsOneHundredArraysOverTheShapes) {
    struct Case {
        int shapes;
        int perShape;
    } cases[] = {{1, 5}, {30, 3}, {101, 0}};
    // Each shape gets 100 divided by the number of shapes, but at most 5: one shape gets 5, 30 get
    // 100 / 30 = 3, and 101 get 0. The first and last shapes are checked, so the share has to
    // reach the end of the list.
    for (const auto& c : cases) {
        MLArrayCache cache;
        std::vector<std::pair<Shape, MLMultiArrayDataType>> list;
        for (int i = 0; i < c.shapes; ++i) {
            list.push_back({{1, i + 1}, f32});
        }
        cache.prewarm(list);
        EXPECT_EQ(cache.cachedCount({1, 1}, f32), c.perShape) << c.shapes;
        EXPECT_EQ(cache.cachedCount({1, c.shapes}, f32), c.perShape) << c.shapes;
        if (c.shapes > MLArrayCache::maxCacheSize) {
            // The empty keys still count: with more than 100 of them nothing is kept, and a
            // refused array leaves its key in place.
            for (int i = 1; i <= 2; ++i) {
                cache.returnArray(MLMultiArray::make({1, i}, f32));
                EXPECT_EQ(cache.cachedCount({1, i}, f32), 0);
            }
        }
    }
    // A shape that cannot be made keeps its list; the others are still filled.
    MLArrayCache cache;
    cache.returnArray(MLMultiArray::make({1}, f32));
    cache.prewarm({{{1ll << 44, 16}, f32}, {{1}, f32}});
    // A count of -1 means that the key has no list, unlike 0 for an empty one. The shape {1} ends
    // at 5 and not 6 although one array was there before, so prewarming does not simply add to
    // what is stored.
    EXPECT_EQ(cache.cachedCount({1ll << 44, 16}, f32), -1);
    EXPECT_EQ(cache.cachedCount({1}, f32), 5);
}

TEST(FeatureProviderTest, ProvidersHandOnTheCallersArrays) {
    auto w1 = MLMultiArray::make({4}, f32);
    auto w2 = MLMultiArray::make({4}, f32);
    auto m1 = MLMultiArray::make({4}, f32);
    // Two waveforms meet one mask, and pairing stops at the shorter list, giving a single
    // provider. A name it does not hold yields an empty value.
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({w1, w2}, {m1});
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_EQ(batch[0]->multiArray("waveform").get(), w1.get());
    EXPECT_FALSE(batch[0]->featureValue("other"));

    // Hands the provider's "waveform" on under the name "mask". The extra features also contain a
    // "mask", but the chained array wins over it, and "keep" is carried along, which makes two
    // names.
    auto chained = ZeroCopyDiarizerFeatureProvider::chain(
        *batch[0], "waveform", "mask",
        {{"mask", MLFeatureValue::multiArray(m1)}, {"keep", MLFeatureValue::int64(1)}});
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->multiArray("mask").get(), w1.get());
    EXPECT_EQ(chained->featureNames().size(), 2u);
    // A source name that is not there gives a null result instead of a provider lacking its input.
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(*batch[0], "nothing", "x", {}));
    auto plain = ZeroCopyFeatureProvider::chain(*batch[0], "mask", "input");
    EXPECT_EQ(plain->featureNames(), (std::set<std::string>{"input"}));

    auto config = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(config.computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
}
