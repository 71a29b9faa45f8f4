#pragma once

// What the module throws to the application: std::runtime_error with the library error's
// message. The library's own error types are the module's; the application knows only the
// standard ones.

#include <exception>
#include <stdexcept>
#include <utility>

namespace tessarine::OnDevice {

template <typename Work>
decltype(auto) acrossBoundary(Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& error) {
        throw std::runtime_error(error.what());
    }
}

}  // namespace tessarine::OnDevice
