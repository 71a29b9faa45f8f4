#include "foundation/RunMode.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tessarine {

bool argumentsRequestMCPServe(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& a) { return a == "--mcp-serve"; });
}

std::vector<std::string> processArguments() {
    // /proc/self/cmdline lets any component ask before (or without) an application object;
    // arguments are NUL-separated.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        args.push_back(current);
    return args;
}

bool isMCPServeMode() {
    // A function-local static is initialised exactly once, even under concurrent first reads.
    static const bool value = argumentsRequestMCPServe(processArguments());
    return value;
}

}  // namespace tessarine
