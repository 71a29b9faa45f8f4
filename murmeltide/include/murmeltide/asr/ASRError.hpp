/*
 * Pairs a failure's kind, for code to branch on, with the text a user reads. The constructor is
 * private, so outside code starts from a named factory, and kind and text are set together.
 */
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The batch recogniser's errors; what() is the user-facing description.
class ASRError : public MurmeltideError {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& file,
                                     const std::string& underlyingDescription);
    static ASRError encoderInstantiationFailed(const std::string& message);
    // This factory and the three after it take no argument, so a caller cannot pass the underlying
    // cause along.
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const noexcept { return kind_; }

private:
    ASRError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    // Lives only in this class: catching a MurmeltideError by value slices it off, so catch by
    // reference.
    Kind kind_;
};

}  // namespace murmeltide
