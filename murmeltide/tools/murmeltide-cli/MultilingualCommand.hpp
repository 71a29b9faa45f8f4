#pragma once

// murmeltide-cli transcribe --family nemotron-multilingual: the multilingual streaming
// recogniser on a WAV file.

namespace murmeltide::cli {

// Whether the arguments ask `transcribe` for the multilingual streaming family.
bool isMultilingualRequest(int argc, char** argv);
// Runs it; the process's exit code.
int runMultilingual(int argc, char** argv);

}  // namespace murmeltide::cli
