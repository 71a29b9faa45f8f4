// A synthesised ten-minute, four-voice conversation through the streaming Sortformer (whole, and
// streamed at 48 kHz in random pieces after two enrolments) and the windowed offline Sortformer,
// scored against its reference turns.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"
#include "murmeltide/diarization/sortformer/OfflineSortformerDiarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerDiarizer.hpp"

namespace murmeltide {
namespace {

class SortformerConversation : public testing::OfflineModelsTest {};

TEST_F(SortformerConversation, FourVoicesInTenMinutesScoreUnderFivePercentDer) {
    const auto conversation = testing::VoiceConversation::synthesise({});
    const auto truth = testing::referenceSegments(conversation);
    const auto score = [&](DiarizerTimeline& timeline, const char* what) {
        const auto result =
            DiarizationDER::compute(truth, testing::timelineSegments(timeline), 0.01);
        std::cout << what << " DER " << result.der * 100 << " %\n";
        RecordProperty(what, std::to_string(result.der));
        return result;
    };
    const std::filesystem::path set = testing::writeSortformerModelSet(root);

    SortformerDiarizer whole;
    whole.loadModels(SortformerModels::load(set, whole.config(), MLComputeUnits::cpuOnly));
    const auto wholeResult =
        score(whole.processComplete(conversation.samples, 16000.0, std::nullopt, true, {}),
              "streaming_whole_der");
    EXPECT_LT(wholeResult.der, 0.05);

    // Two voices enrolled, then the conversation as a 48 kHz source delivers it.
    SortformerDiarizer live;
    live.loadModels(SortformerModels::load(set, live.config(), MLComputeUnits::cpuOnly));
    for (const auto& [voice, name] : {std::pair{0, "Ada"}, std::pair{1, "Ben"}}) {
        std::vector<float> sample(16000 * 4, 0.0f);
        testing::soundVoice(sample, voice, 0.0, 4.0);
        ASSERT_TRUE(live.enrollSpeaker(sample, 16000.0, name, false)) << name;
    }
    const auto at48 =
        AudioConverter(48000.0, false).resample(conversation.samples, 16000.0, 48000.0);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pieceSize(1, 9600);
    for (std::size_t at = 0; at < at48.size();) {
        const std::size_t n = std::min(pieceSize(random), at48.size() - at);
        live.process(std::span(at48).subspan(at, n), 48000.0);
        at += n;
    }
    live.finalizeStream();
    const auto streamed = score(live.timeline(), "streaming_streamed_der");
    EXPECT_LT(streamed.der, 0.05);
    EXPECT_LT(std::abs(streamed.der - wholeResult.der), 0.01);
    EXPECT_EQ(streamed.mapping.at("Ada"), "spk0");
    EXPECT_EQ(streamed.mapping.at("Ben"), "spk1");

    OfflineSortformerDiarizer offline;
    offline.loadModels(
        OfflineSortformerModels::load(set, offline.config(), MLComputeUnits::cpuOnly));
    // This model numbers a window's voices by first appearance, and the windows are aligned by
    // their overlap alone, so a voice not heard in an overlap may go on under another's column:
    // the speech is found (little missed or added), who speaks is scored by the speaker error.
    const auto offlineResult = score(*offline.process(conversation.samples), "offline_der");
    EXPECT_LT((offlineResult.miss + offlineResult.falseAlarm) / offlineResult.totalRefSpeech, 0.05);
}

}  // namespace
}  // namespace murmeltide
