#pragma once

#include <filesystem>
#include <string>

namespace murmeltide {

// A recogniser of whole recordings, the one verb the file families share (the batch recogniser,
// the offline Unified recogniser, Paraformer, SenseVoice and Cohere), so that a caller picks a
// family once and needs to know nothing more of it.
class FileRecognizer {
public:
    virtual ~FileRecognizer() = default;
    // The text of the whole file, in any format and at any rate the audio converter reads.
    virtual std::string transcribeFile(const std::filesystem::path& file) = 0;
};

}  // namespace murmeltide
