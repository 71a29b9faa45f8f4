#pragma once

// murmeltide-cli diarize with a streaming diarizer (--lseend SET/STEP).

namespace murmeltide::cli {

// Whether the arguments ask `diarize` for a streaming diarizer.
bool isLiveDiarizeRequest(int argc, char** argv);
// Runs it; the process's exit code.
int runLiveDiarize(int argc, char** argv);

}  // namespace murmeltide::cli
