/*
 * Builds every StyleTTS2Error through a named factory, so the wording of each message lives in one
 * place. The values go in a fixed order: kind, message, the name of the file, model, stage or
 * tensor concerned, and the token count. Factories with nothing to say for the later ones leave
 * them out.
 */
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"

namespace murmeltide::tts {

using K = StyleTTS2Error::Kind;

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& file) {
    return {K::modelFileNotFound, "StyleTTS2 model file not found: " + file, file};
}
StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& model, const std::string& detail) {
    return {K::corruptedModel, "StyleTTS2 model appears corrupted: " + model + " (" + detail + ")",
            model};
}
StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& detail) {
    return {K::downloadFailed, "StyleTTS2 download failed: " + detail};
}
StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& detail) {
    return {K::unsupportedReferenceAudio,
            "StyleTTS2 reference audio could not be loaded: " + detail};
}
// The empty braces fill the name position so that tokens lands in the fourth; capacity appears
// only in the message.
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokens, std::int64_t capacity) {
    return {K::textTooLong,
            "Text produced " + std::to_string(tokens) + " tokens; StyleTTS2 max bucket holds " +
                std::to_string(capacity) + ".",
            {},
            tokens};
}
// The largest bucket is looked up while the message is built, so the text follows the constants.
StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokens) {
    return {K::noBucketAvailable,
            "No StyleTTS2 token-axis bucket fits " + std::to_string(tokens) +
                " tokens (max bucket = " + std::to_string(StyleTTS2Constants::largestBucket()) +
                ").",
            {},
            tokens};
}
StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& detail) {
    return {K::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail};
}
// The stage is used in the message and also passed on by itself: stage "decoder" with detail "no
// output" reads "StyleTTS2 decoder inference failed: no output".
StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage,
                                               const std::string& detail) {
    return {K::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + detail, stage};
}
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& tensor,
                                                  const std::string& expected,
                                                  const std::string& got) {
    return {K::invalidTensorShape,
            "StyleTTS2 " + tensor + " tensor shape mismatch: expected " + expected + ", got " + got,
            tensor};
}
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {K::notInitialized,
            "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace murmeltide::tts
