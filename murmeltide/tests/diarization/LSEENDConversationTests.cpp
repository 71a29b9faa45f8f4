// A synthesised ten-minute, four-voice conversation through LS-EEND, read whole from a WAV file and
// streamed at 48 kHz in random pieces after two enrolments, scored against its reference turns.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/diarization/lseend/LSEENDDiarizer.hpp"

namespace murmeltide {
namespace {

using namespace ModelNames::LSEEND;

class LSEENDConversation : public testing::OfflineModelsTest {};

TEST_F(LSEENDConversation, FourVoicesInTenMinutesScoreUnderFivePercentDer) {
    const auto conversation = testing::VoiceConversation::synthesise({});
    const auto truth = testing::referenceSegments(conversation);
    const auto score = [&](DiarizerTimeline& timeline, const char* what) {
        const auto result =
            DiarizationDER::compute(truth, testing::timelineSegments(timeline), 0.01);
        std::cout << what << " DER " << result.der * 100 << " % (missed " << result.miss
                  << " s, false alarm " << result.falseAlarm << " s, confused " << result.confusion
                  << " s)\n";
        RecordProperty(what, std::to_string(result.der));
        return result;
    };
    testing::writeLSEENDVoiceModel(root);
    const auto model = LSEENDModels::downloadAndLoad(Variant::callhome, StepSize::step300ms, root,
                                                     MLComputeUnits::cpuOnly);

    const auto wav = root / "conversation.wav";
    conversation.write(wav, root / "conversation.rttm", "conversation");
    LSEENDDiarizer whole;
    whole.loadModels(model);
    const auto wholeResult =
        score(whole.processComplete(wav, std::nullopt, true, {}), "lseend_whole_der");
    EXPECT_LT(wholeResult.der, 0.05);

    // The enrolment samples carry the conversation's noise floor: silence of exact zeros would
    // drag the running mean of the quiet bands far below anything the conversation holds.
    LSEENDDiarizer live;
    live.loadModels(model);
    std::mt19937 random(13);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (const auto& [voice, name] : {std::pair{0, "Ada"}, std::pair{1, "Ben"}}) {
        std::vector<float> sample(16000 * 4);
        for (float& s : sample)
            s = noise(random);
        testing::soundVoice(sample, voice, 0.0, 4.0);
        ASSERT_TRUE(live.enrollSpeaker(sample, 16000.0, name, false)) << name;
    }
    const auto at48 =
        AudioConverter(48000.0, false).resample(conversation.samples, 16000.0, 48000.0);
    std::uniform_int_distribution<std::size_t> pieceSize(1, 9600);
    for (std::size_t at = 0; at < at48.size();) {
        const std::size_t n = std::min(pieceSize(random), at48.size() - at);
        live.addAudio(std::span(at48).subspan(at, n), 48000.0);
        live.process();
        at += n;
    }
    live.finalizeStream();
    const auto streamed = score(live.timeline(), "lseend_streamed_der");
    EXPECT_LT(streamed.der, 0.05);
    EXPECT_LT(std::abs(streamed.der - wholeResult.der), 0.01);
    EXPECT_EQ(streamed.mapping.at("Ada"), "spk0");
    EXPECT_EQ(streamed.mapping.at("Ben"), "spk1");
}

}  // namespace
}  // namespace murmeltide
