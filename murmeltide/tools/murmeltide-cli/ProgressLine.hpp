#pragma once

// The progress of one long file on standard error, as its windows are recognised: the results
// on standard output stay clean for a pipe or a file.

#include <memory>
#include <string>
#include <thread>

#include "murmeltide/common/ProgressEmitter.hpp"

namespace murmeltide::cli {

class ProgressLine {
public:
    // Prints "LABEL: N%" each time the whole percent grows: on a terminal as one line rewritten
    // in place, elsewhere one line each.
    ProgressLine(std::shared_ptr<ProgressStream> stream, std::string label);
    // Waits for the stream to end (its emitter finishes, fails or goes away): the owner of the
    // emitter is destroyed before this.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    std::thread reader_;
};

}  // namespace murmeltide::cli
