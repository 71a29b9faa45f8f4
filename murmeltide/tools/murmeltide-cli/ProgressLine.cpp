/*
 * Reads fractions from the stream on a thread of its own until next() gives none or throws, and
 * prints whole percents to standard error; the destructor joins that thread.
 */
#include "ProgressLine.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace murmeltide::cli {

ProgressLine::ProgressLine(std::shared_ptr<ProgressStream> stream, std::string label)
    : reader_([stream = std::move(stream), label = std::move(label)] {
          const bool terminal = ::isatty(STDERR_FILENO) == 1;
          // Starts below zero so that a first fraction of 0.0 still prints 0%.
          int shown = -1;
          try {
              while (const auto fraction = stream->next()) {
                  // Rounded down, so 0.999 shows as 99% and 100% waits for a full 1.0.
                  const int percent = static_cast<int>(std::floor(*fraction * 100.0));
                  if (percent <= shown) {
                      continue;
                  }
                  shown = percent;
                  std::fprintf(stderr, terminal ? "\r%s: %d%%" : "%s: %d%%\n", label.c_str(),
                               percent);
                  std::fflush(stderr);
              }
          } catch (...) {
              // The run's own error, which the transcription reports where it was called.
          }
          if (terminal && shown >= 0) {
              std::fputc('\n', stderr);
          }
      }) {}

ProgressLine::~ProgressLine() {
    reader_.join();
}

}  // namespace murmeltide::cli
