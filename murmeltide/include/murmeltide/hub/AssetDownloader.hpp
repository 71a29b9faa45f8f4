#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/HubSession.hpp"
#include "murmeltide/hub/Url.hpp"

namespace murmeltide {

class AppLogger;

// One plain request for one asset, stored at a fixed place or returned in memory: no listing,
// no resume, no retries.
namespace AssetDownloader {

class Error : public MurmeltideError {
public:
    enum class Kind { invalidResponse };

    // statusCode is -1 when the answer was not an HTTP response.
    static Error invalidResponse(std::string description, int statusCode) {
        return Error(std::move(description), statusCode);
    }
    Kind kind() const noexcept { return Kind::invalidResponse; }
    const std::string& description() const noexcept { return description_; }
    int statusCode() const noexcept { return statusCode_; }

private:
    Error(std::string description, int statusCode)
        : MurmeltideError("Unexpected response (status " + std::to_string(statusCode) +
                          ") while downloading " + description),
          description_(std::move(description)),
          statusCode_(statusCode) {}
    std::string description_;
    int statusCode_;
};

using DataWriter = std::function<void(const std::string& body, const std::filesystem::path&)>;
using FileMover =
    std::function<void(const std::filesystem::path& temporary, const std::filesystem::path&)>;

// Writes to a temporary file beside the destination and renames it over the destination.
void defaultDataWriter(const std::string& body, const std::filesystem::path& destination);
// Removes whatever is at the destination, then moves the temporary file there.
void defaultFileMover(const std::filesystem::path& temporary,
                      const std::filesystem::path& destination);

// How the payload is fetched (into memory or into a temporary file) and put in place.
struct TransferMode {
    enum class Kind { data, file };
    Kind kind = Kind::data;
    // A default mode is usable as it is: the payload lands atomically at the destination.
    DataWriter writer = defaultDataWriter;
    FileMover mover;

    static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
    static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }
};

struct Descriptor {
    std::string description;
    Url remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = false;
    TransferMode transferMode;
};

std::filesystem::path ensure(const Descriptor& descriptor, const HubSession& session,
                             const AppLogger& logger, std::stop_token stop = {});

std::string fetchData(const Url& url, const std::string& description, const HubSession& session,
                      const AppLogger& logger, std::stop_token stop = {});

}  // namespace AssetDownloader
}  // namespace murmeltide
