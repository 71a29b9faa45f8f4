#pragma once

// murmeltide-cli transcribe --family nemotron-multilingual: the multilingual streaming
// recogniser on a WAV file.

#include "Cli.hpp"

namespace murmeltide::cli {

// Its options are in transcribe's usage; the process's exit code.
int runMultilingual(const Args& args);

}  // namespace murmeltide::cli
