/*
 * Builds the preprocessor's named inputs and turns the encoder's named outputs into a checked
 * EncodedWindow, so callers handle typed values instead of feature names.
 */
#include "TdtModelSet.hpp"

#include <map>

#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide::TdtModelSet {

MLFeatureProviderPtr preprocessorInput(MLMultiArrayPtr signal, MLMultiArrayPtr length) {
    return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {Preprocessor::audioSignal, MLFeatureValue::multiArray(std::move(signal))},
        {Preprocessor::audioLength, MLFeatureValue::multiArray(std::move(length))}});
}

EncodedWindow encodedWindow(const MLFeatureProvider& encoded) {
    EncodedWindow window;
    window.frames = encoded.multiArray(Encoder::encoded);
    if (!window.frames) {
        throw ASRError::processingFailed("Invalid encoder output");
    }
    const MLMultiArrayPtr length = encoded.multiArray(Encoder::encodedLength);
    // Element 0 is read below, so an empty array is refused along with a missing one.
    if (!length || length->count() < 1) {
        throw ASRError::processingFailed("Invalid encoder output length");
    }
    // The count is passed on as the model gave it, without comparing it to the size of frames.
    window.length = static_cast<int>(length->numberAt(0));
    return window;
}

}  // namespace murmeltide::TdtModelSet
