#pragma once

#include <stdexcept>
#include <string>

namespace murmeltide {

// The base of every error the library throws of its own, so a caller can tell the library's
// failures from those of the standard library and the model runtime with one catch. Each
// family's error derives from it and adds its `Kind` and named factories; what() is the
// description shown to users.
class MurmeltideError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace murmeltide
