#pragma once

#include <string>
#include <vector>

namespace tessarine {

// True when the process was started as the local archive server ("--mcp-serve" anywhere among
// its arguments, exactly). Computed once on the first read, from any thread.
bool isMCPServeMode();

// The test behind the flag, on a given argument list (program path included).
bool argumentsRequestMCPServe(const std::vector<std::string>& arguments);

// The process's own command line, as the kernel recorded it.
std::vector<std::string> processArguments();

}  // namespace tessarine
