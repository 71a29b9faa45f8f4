#pragma once

// What the modules throw to the application, and what they hand it: std::runtime_error with the
// library error's message, and the completed fraction of the library's progress reports. The
// library's own types are the modules'; the application knows only the standard ones.

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "localai/OnDeviceEngine.h"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace tessarine::OnDevice {

template <typename Work>
decltype(auto) acrossBoundary(Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& error) {
        throw std::runtime_error(error.what());
    }
}

inline std::function<void(const murmeltide::DownloadProgress&)> libraryProgress(
    const Progress& progress) {
    if (!progress)
        return {};
    return [progress](const murmeltide::DownloadProgress& report) {
        progress(report.fractionCompleted);
    };
}

}  // namespace tessarine::OnDevice
