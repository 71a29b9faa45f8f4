/*
 * Builds a model configuration from the type's defaults, the caller's compute units and
 * low-precision GPU accumulation switched on.
 */
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide {

MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits computeUnits) {
    MLModelConfiguration c;
    c.computeUnits = computeUnits;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

}  // namespace murmeltide
