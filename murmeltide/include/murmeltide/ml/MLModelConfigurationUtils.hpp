#pragma once

#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::MLModelConfigurationUtils {

// A configuration with the given compute units and low-precision GPU accumulation allowed.
MLModelConfiguration defaultConfiguration(MLComputeUnits computeUnits);

}  // namespace murmeltide::MLModelConfigurationUtils
