#pragma once

// The pieces of the checkpoint converter that its sources share: reading members out of a
// package archive, and the package index's fetch.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/hub/CheckpointConverter.hpp"

namespace murmeltide::CheckpointConverter::internal {

using Progress = std::function<void(const ConversionProgress&)>;

// Writes each named member of the zip archive (a wheel) to folder/member, whole or not at all
// (a new file of its own beside it, checked against the archive's size and CRC, then renamed;
// whatever already stands beside it, a link too, is never written through).
// Throws ConversionError::invalidPackage naming the archive for a member it lacks or cannot read.
void extractMembers(const std::filesystem::path& archive, const std::vector<std::string>& members,
                    const std::filesystem::path& folder);

// The newest release's universal wheel of `package`, from the package index's JSON API, into
// `folder` (checked against the sha256 the index publishes before it takes the wheel's name);
// returns the wheel's path. A wheel already there under its published name is checked again and
// used.
std::filesystem::path fetchWheel(const std::string& package, const std::filesystem::path& folder,
                                 const Progress& progress, std::stop_token stop);

// The lower-case hex SHA-256 of a file.
std::string sha256OfFile(const std::filesystem::path& file);

}  // namespace murmeltide::CheckpointConverter::internal
