/*
 * Forwards the application's requests to the speech library, with each call wrapped in
 * acrossBoundary so that a library error leaves as std::runtime_error. A loaded set is handed out
 * as a shared ModelSetPtr, which makeRecogniser turns back into the library's models; live
 * sessions get a source instead and fetch their set later.
 */
#include "localai/ondevice/ParakeetEngine.h"

#include "localai/ondevice/BoundaryErrors.h"
#include "localai/ondevice/ParakeetLiveTranscriptionSession.h"
#include "localai/ondevice/ParakeetModelSet.h"
#include "localai/ondevice/ParakeetRecogniser.h"
#include "localai/ondevice/ParakeetUtteranceTranscriptionSession.h"
#include "murmeltide/vad/VadManager.hpp"

namespace tessarine::OnDevice {

namespace {

using murmeltide::AsrModels;
using murmeltide::AsrModelVersion;

// The library's default encoder: the 8-bit one (the 4-bit encoder is never asked for).
constexpr auto encoderPrecision = murmeltide::ParakeetEncoderPrecision::int8;

}  // namespace

ModelSetPtr ParakeetEngine::load(const std::filesystem::path& folder, const Progress& progress) {
    return acrossBoundary([&]() -> ModelSetPtr {
        // An empty `progress` becomes an empty library callback, so nothing is called for it.
        return std::make_shared<const ParakeetModelSet>(
            AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::v3, encoderPrecision,
                                       std::nullopt, libraryProgress(progress)));
    });
}

std::shared_ptr<Recogniser> ParakeetEngine::makeRecogniser(const ModelSetPtr& models) {
    return acrossBoundary([&]() -> std::shared_ptr<Recogniser> {
        return std::make_shared<ParakeetRecogniser>(asrModelsOf(models));
    });
}

std::shared_ptr<LiveTranscriptionSession> ParakeetEngine::makeLiveSession(LiveKind kind,
                                                                          AudioSide side,
                                                                          ModelSetSource models) {
    // The return type is spelled out because the two branches return pointers to different
    // classes. The live-caption worker asks for its models on its own thread, so a failed load
    // there is handled in its run(), not here.
    return acrossBoundary([&]() -> std::shared_ptr<LiveTranscriptionSession> {
        // An utterance session is not told the side.
        if (kind == LiveKind::Utterance)
            return ParakeetUtteranceTranscriptionSession::start(std::move(models));
        return ParakeetLiveTranscriptionSession::start(side, std::move(models));
    });
}

void ParakeetEngine::prepareVoiceActivity() {
    // Loaded for its side effect alone: the model is in the library's models folder afterwards.
    acrossBoundary([] { murmeltide::VadModels::downloadAndLoad(); });
}

}  // namespace tessarine::OnDevice
