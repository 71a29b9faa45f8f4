#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct PocketSayRequest {
    std::string text;
    std::filesystem::path out;
    std::optional<std::string> voice;
    std::optional<std::filesystem::path> clone;
    bool stream = false;
    bool session = false;  // the text comes from standard input, one utterance a line
    bool postFilter = false;
    std::string placement = "gpu";
    std::string precision = "fp16";
    std::optional<std::filesystem::path> models;
};

// The exit code; a usage problem is left in `usageProblem` for the caller's usage text.
int sayPocket(const PocketSayRequest& request, std::string& usageProblem);
