// The multilingual streaming recogniser on its generated set: every decode path to the same
// tokens, the look-ahead, the voice gate (in a child process, its values being read once), the
// lifecycle, languages and the forced prefix.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "MultilingualHearing.hpp"
#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using Models = SharedNemotronMultilingualModels;
// At 16 kHz a chunk is seven encoder frames of 80 ms (1280 samples each). The frame counts
// expected below follow from it: four chunks are 28 frames, five are 35.
constexpr std::size_t kChunk = 8960;  // 560 ms

// Gives each test a freshly written generated set in folder() and undoes the runtime override
// afterwards. Tests that need another variant write it under another folder name, so that the
// default set stays as it is.
class Multilingual : public OfflineModelsTest {
protected:
    // The base goes first, then the default set is written, so a test body can call loaded()
    // straight away.
    void SetUp() override {
        OfflineModelsTest::SetUp();
        writeNemotronMultilingualModelSet(folder());
    }
    // The override is static and would outlast the test: left at false, it would make the next
    // test's Models::load throw unsupportedPlatform. It is undone here rather than in the test
    // body so that a failed assertion cannot skip it.
    void TearDown() override {
        MLModel::overrideNeuralEngineSupport(std::nullopt);
        OfflineModelsTest::TearDown();
    }
    // The name stands where the language family does in the real layout, which lets one test keep
    // several differently built sets side by side under the same root.
    fs::path folder(const std::string& name = "latin") const {
        return root / "nemotron-multilingual" / name / "560ms";
    }
    // Takes a set rather than a folder so that a test can null some of its models first. Which
    // fields are null decides the decode path the manager takes.
    std::unique_ptr<Manager> loaded(const Models& set) {
        auto m = std::make_unique<Manager>();
        m->loadModels(set);
        return m;
    }
    std::unique_ptr<Manager> loaded() { return loaded(Models::load(folder())); }
};

// ---- loading --------------------------------------------------------------------------------

TEST_F(Multilingual, LoadsEveryModelThereAndTheWindowLength) {
    // Letter case and region do not matter, only the language: "EN-us" goes with "en" and "de-AT"
    // with the latin family. "auto" and an empty code name no language and get the multilingual
    // family.
    for (const auto& [code, family] :
         std::vector<std::pair<std::string, std::string>>{{"en", "latin"},
                                                          {"EN-us", "latin"},
                                                          {"pt-BR", "latin"},
                                                          {"de-AT", "latin"},
                                                          {"ja", "multilingual"},
                                                          {"zh", "multilingual"},
                                                          {"auto", "multilingual"},
                                                          {"", "multilingual"}}) {
        EXPECT_EQ(Models::variantFamily(code), family) << code;
    }
    {
        // The block keeps the changed data folder to this one expectation. With no base folder
        // given, variantFolder builds its path from XDG_DATA_HOME.
        const ScopedEnv data("XDG_DATA_HOME", root.string());
        EXPECT_EQ(Models::variantFolder("fr", 560, std::nullopt),
                  root / "Murmeltide" / "Models" / "nemotron-multilingual" / "latin" / "560ms");
    }

    // This one loaded set also serves the prediction option checks further down, which need real
    // models with declared outputs.
    const Models set = Models::load(folder());
    for (const MLModelPtr& model :
         {set.decoder, set.joint, set.decoderJoint, set.decoderJointArgmax,
          set.decoderJointNoEncProj, set.jointNoEncProjBatched}) {
        EXPECT_TRUE(model);
    }
    EXPECT_FALSE(set.encoderIsStateful);
    EXPECT_EQ(set.config.blankIdx, kMultilingualBlank);
    // The batched joint takes four frames a window, a number the manager makes known only once a
    // set is loaded. A chunk's seven frames therefore never fit in one window.
    EXPECT_EQ(loaded(set)->diagnostics().jointNoEncProjBatchedK, 4);
    writeNemotronMultilingualModelSet(folder("stateful"), {.statefulEncoder = true});
    EXPECT_TRUE(Models::load(folder("stateful")).encoderIsStateful);

    // The carried state outputs never get a backing; a model with nothing else gets no options.
    const auto decoderOptions = Manager::makePredictionOptions(set.decoder);
    // An ASSERT, as the next lines dereference the options.
    ASSERT_TRUE(decoderOptions);
    EXPECT_EQ(decoderOptions->outputBackings.size(), 1u);
    EXPECT_TRUE(decoderOptions->outputBackings.contains("decoder_out"));
    EXPECT_EQ(Manager::makePredictionOptions(set.encoder)->outputBackings.size(), 2u);
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr));

    // From here on every load in this test is expected to be refused, so the checks that need
    // models have to come before this line.
    MLModel::overrideNeuralEngineSupport(false);
    try {
        Models::load(folder());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::unsupportedPlatform);
        EXPECT_EQ(std::string(e.what()),
                  "Nemotron multilingual int8 streaming models cannot run with this build's model "
                  "runtime.");
    }
    // Refused before anything is fetched: no folder is made, no hub is asked.
    try {
        Models::downloadAndLoad("fr", 560, root / "fetched");
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Kind::unsupportedPlatform);
    }
    EXPECT_FALSE(fs::exists(root / "fetched"));
}

// Ids are held in 32 bits but arrive as 64-bit numbers, from metadata.json or from a caller, and
// have to be range-checked before they are narrowed.
TEST_F(Multilingual, IdsBeyondThirtyTwoBitsAreRefusedNotTruncated) {
    // 1099511627776 is 2^40, whose low 32 bits are all zero. Cut down silently it would become id
    // 0, which is a usable prompt id, so the mistake would go unnoticed. Each of the three
    // metadata fields is tried by itself.
    for (const char* metadata :
         {R"({"default_prompt_id": 1099511627776})",
          R"({"prompt_dictionary": {"fr": 1099511627776}})", R"({"blank_idx": 1099511627776})"}) {
        writeNemotronMultilingualModelSet(folder("bad"), {.metadataOverride = metadata});
        try {
            Models::load(folder("bad"));
            ADD_FAILURE() << metadata;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed) << metadata;
        }
    }
    Manager m;
    // No set is loaded yet: the range check belongs to the setter and does not wait for a model.
    // The value below the 32-bit minimum matters as well, since narrowing would turn it into the
    // largest positive id.
    EXPECT_THROW(m.setPromptId(std::int64_t{1} << 40), std::invalid_argument);
    EXPECT_THROW(m.setPromptId(std::numeric_limits<std::int32_t>::min() - std::int64_t{1}),
                 std::invalid_argument);
    m.setPromptId(7);
    EXPECT_EQ(m.promptId(), 7);
}

// ---- the decode paths -----------------------------------------------------------------------

TEST_F(Multilingual, EveryPathHearsTheSameAndTheWindowsMakeFewerCalls) {
    const Models all = Models::load(folder());
    struct Case {
        const char* name;
        // Pointers to members of Models, so a case can list the models to take away and the loop
        // can null them in its own copy.
        std::vector<MLModelPtr Models::*> without;
        bool speculative;
    };
    using M = Models;
    // With the batched joint in place the blanks are passed over in windows and the frame a window
    // stops at is drained by the best model left: decoderJointNoEncProj (B3+B1), then
    // decoderJointArgmax (B2), then decoderJoint (B1), then the bare decoder and joint. The last
    // four cases repeat that order without windows.
    const std::vector<Case> cases = {
        {"speculative, B3+B1 drain", {}, true},
        {"speculative, B2 drain", {&M::decoderJointNoEncProj}, true},
        {"speculative, B1 drain", {&M::decoderJointNoEncProj, &M::decoderJointArgmax}, true},
        {"speculative, bare drain",
         {&M::decoderJointNoEncProj, &M::decoderJointArgmax, &M::decoderJoint},
         true},
        {"B3+B1", {&M::jointNoEncProjBatched}, false},
        {"B2", {&M::jointNoEncProjBatched, &M::decoderJointNoEncProj}, false},
        {"B1",
         {&M::jointNoEncProjBatched, &M::decoderJointNoEncProj, &M::decoderJointArgmax},
         false},
        {"bare",
         {&M::jointNoEncProjBatched, &M::decoderJointNoEncProj, &M::decoderJointArgmax,
          &M::decoderJoint},
         false},
    };
    const auto audio = speech();
    std::map<std::string, std::uint64_t> arraysMade;
    for (const Case& c : cases) {
        // A fresh copy for each case; the models nulled for one case must be back for the next.
        Models set = all;
        for (auto field : c.without) {
            set.*field = nullptr;
        }
        auto m = loaded(set);
        // Read after loading, so that only the arrays made while hearing the audio are counted.
        const std::uint64_t before = MLMultiArray::createdCount();
        EXPECT_EQ(hear(*m, audio), kSpeech) << c.name;
        arraysMade[c.name] = MLMultiArray::createdCount() - before;
        const auto d = m->diagnostics();
        EXPECT_EQ(d.processedChunks, 4) << c.name;
        // Four chunks of seven frames. Token times are counted from this base, so a path that
        // moved it wrongly would shift the words of later chunks.
        EXPECT_EQ(d.absoluteFrameBase, 28) << c.name;
        EXPECT_EQ(d.specWindowsTotal > 0, c.speculative) << c.name;
        // A window ends in one of two ways, all blank or stopped at a token, and is counted under
        // exactly one of them.
        EXPECT_EQ(d.specWindowsTotal, d.specWindowsAllBlank + d.specWindowsHitNonBlank) << c.name;
        if (c.speculative) {
            // "again" adds no third hit: it comes on frame 5 just after the tag, so the drain that
            // follows the tag's window picks it up.
            EXPECT_EQ(d.specWindowsHitNonBlank, 2) << c.name;  // the tag's and the second word's
        }
    }
    // One decoder step and one joint call per window instead of a prediction per frame.
    EXPECT_LT(arraysMade["speculative, B3+B1 drain"], arraysMade["B3+B1"]);

    // Off by the switch in any letter case; on for any other value.
    for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{{"FALSE", false},
                                                                             {"No", false},
                                                                             {"0", false},
                                                                             {"off", true},
                                                                             {"", true},
                                                                             {"1", true}}) {
        // Set before the recogniser is made, and kept until its diagnostics have been read.
        const ScopedEnv env("MURMELTIDE_ENABLE_SMART_SPECULATIVE", value);
        auto m = loaded(all);
        EXPECT_EQ(hear(*m, audio), kSpeech) << value;
        EXPECT_EQ(m->diagnostics().specWindowsTotal > 0, on) << value;
    }
}

TEST_F(Multilingual, TheTokenSwitchActsByPresenceOnTheFramePathOnly) {
    const Models all = Models::load(folder());
    Models perFrame = all;
    // Without the batched joint no window can run, which leaves the frame-by-frame path on
    // decoderJointNoEncProj.
    perFrame.jointNoEncProjBatched = nullptr;
    // New token arrays for every step make more arrays, "0" and "" included; the windows and
    // their drains keep the reused ones whatever the switch says.
    const auto arraysMade = [&](const Models& set, const char* value) {
        // A null value stands for the variable being unset, which is a different case from the
        // empty string.
        const ScopedEnv env("MURMELTIDE_DISABLE_TOKEN_PREALLOC",
                            value ? std::optional<std::string>(value) : std::nullopt);
        auto m = loaded(set);
        const std::uint64_t before = MLMultiArray::createdCount();
        EXPECT_EQ(hear(*m, speech()), kSpeech) << (value ? value : "(none)");
        return MLMultiArray::createdCount() - before;
    };
    const std::uint64_t reused = arraysMade(perFrame, nullptr);
    // The 31 steps are the 28 frames plus one for each of the three tokens, since a frame is asked
    // again after a token until it answers blank. Frame 5 takes three steps (tag, "again", blank),
    // frame 14 takes two and the other 26 take one each. Two new arrays a step come to 62.
    EXPECT_GE(arraysMade(perFrame, "0"), reused + 2 * 31);  // two a step, 31 steps
    // The empty string and "0" must cost the same: presence alone switches the reuse off, unlike
    // the speculative switch, where "0" means off and an empty value leaves it on.
    EXPECT_EQ(arraysMade(perFrame, ""), arraysMade(perFrame, "0"));
    EXPECT_EQ(arraysMade(all, "0"), arraysMade(all, nullptr));
}

TEST_F(Multilingual, PathsAgreeOnHalfPrecisionAndChatter) {
    writeNemotronMultilingualModelSet(folder("half"), {.halfPrecision = true});
    const Models half = Models::load(folder("half"));
    Models halfPerFrame = half;
    // Each variant is heard twice, in windows and frame by frame, because the two paths read the
    // encoder's projection in different ways: several rows at once or one at a time.
    halfPerFrame.jointNoEncProjBatched = nullptr;
    for (const Models& set : {half, halfPerFrame}) {
        EXPECT_EQ(hear(*loaded(set), speech()), kSpeech);
    }

    // NaN, infinities and subnormals in channels no decision reads change nothing.
    writeNemotronMultilingualModelSet(folder("poisoned"),
                                      {.halfPrecision = true, .poisonedProjection = true});
    const Models poisoned = Models::load(folder("poisoned"));
    Models poisonedPerFrame = poisoned;
    poisonedPerFrame.jointNoEncProjBatched = nullptr;
    for (const Models& set : {poisoned, poisonedPerFrame}) {
        EXPECT_EQ(hear(*loaded(set), speech()), kSpeech);
    }

    // A frame that never answers blank gives ten symbols on every path, the window's token and
    // nine drained, and the next frame goes on from the tenth.
    writeNemotronMultilingualModelSet(folder("chatty"), {.neverBlank = true});
    const Models chatty = Models::load(folder("chatty"));
    Models chattyPerFrame = chatty;
    chattyPerFrame.jointNoEncProjBatched = nullptr;
    std::vector<std::vector<int>> ids;
    for (const Models& set : {chatty, chattyPerFrame}) {
        auto m = loaded(set);
        // Exactly one chunk, so seven frames with ten symbols each give the 70 timings. Without
        // the limit of ten a model that never answers blank would keep the decoder on the first
        // frame for good.
        m->processSamples(silence(0.56));
        const auto timings = m->tokenTimings();
        ASSERT_EQ(timings.size(), 70u);
        // The tenth symbol still belongs to frame 0 and the eleventh is the first of frame 1. That
        // places the limit at ten a frame, not merely at 70 a chunk.
        EXPECT_EQ(timings[9].startTime, 0.0);
        EXPECT_NEAR(timings[10].startTime, 0.08, 1e-9);
        ids.emplace_back();
        for (const auto& t : timings) {
            ids.back().push_back(t.tokenId);
        }
    }
    // Equal counts would not be enough: each token is the input to the next step, so a path that
    // lost or repeated one at a frame's edge would go on with different ids.
    EXPECT_EQ(ids[0], ids[1]);
}

TEST_F(Multilingual, WithoutAProjectionNeitherTheWindowsNorTheProjectedPathRun) {
    writeNemotronMultilingualModelSet(folder("plain"), {.withProjection = false});
    const Models plain = Models::load(folder("plain"));
    auto m = loaded(plain);
    EXPECT_EQ(hear(*m, speech()), kSpeech);  // B2
    EXPECT_EQ(m->diagnostics().specWindowsTotal, 0);

    // A projection wider or narrower than the batched joint takes goes frame by frame: the
    // window's rows would otherwise be read at the wrong stride.
    for (const std::int64_t width : {320, 1280}) {
        const std::string name = "width" + std::to_string(width);
        writeNemotronMultilingualModelSet(folder(name), {.projectionWidth = width});
        auto other = loaded(Models::load(folder(name)));
        EXPECT_EQ(hear(*other, speech()), kSpeech) << width;
        EXPECT_EQ(other->diagnostics().specWindowsTotal, 0) << width;
    }

    // decoderJointNoEncProj is not nulled here. It works on projected frames, so with a set that
    // gives none it is no decode path, and the manager has to say that nothing is left.
    Models only = plain;
    only.decoderJoint = only.decoderJointArgmax = only.decoder = only.joint = nullptr;
    only.jointNoEncProjBatched = nullptr;
    auto bare = loaded(only);
    try {
        bare->processSamples(speech());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or "
                  "bare decoder+joint");
    }
    EXPECT_EQ(bare->diagnostics().audioBufferOffset, 0);  // the chunk is offered again

    writeNemotronMultilingualModelSet(folder("mute"), {.withEncoded = false});
    auto mute = loaded(Models::load(folder("mute")));
    try {
        mute->processSamples(speech());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Encoder failed to produce output");
    }
    // The two counters part here: the chunk was taken up, so chunkCount went to one, but it gave
    // no frames to decode, so processedChunks stays at zero.
    EXPECT_EQ(mute->diagnostics().chunkCount, 1);
    EXPECT_EQ(mute->diagnostics().processedChunks, 0);
}

// Every model here is whole except for one output. The message has to tell which step missed it,
// so a broken model in a set can be found from the error alone.
TEST_F(Multilingual, EachDecodeStepNamesItsPathWhenAnOutputIsMissing) {
    using M = Models;
    using Damage = std::function<void(const fs::path&)>;
    // The model still loads and runs, but the output the decoder asks for by name is not in its
    // answer, as it now comes back as "spare".
    const auto renamed = [](const char* model, const char* output) -> Damage {
        return [=](const fs::path& set) {
            renameModelOutput(set / (std::string(model) + ".mlmodelc"), output, "spare");
        };
    };
    // The prediction network answers the blank the windows feed it, but no "decoder_out" for
    // any other token: only a drain's step reaches that.
    const Damage silentAfterAToken = [](const fs::path& set) {
        const fs::path decoder = set / "decoder.mlmodelc";
        // The manifest is read in full before the model is written again, because the new one goes
        // into the same folder. Reusing it keeps the declared inputs and outputs as they were;
        // only the forward function changes.
        std::ifstream in(decoder / "manifest.json");
        const std::string manifest((std::istreambuf_iterator<char>(in)), {});
        writeCompiledModel(decoder,
                           R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor,
            c_in: Tensor) -> Tuple[Optional[Tensor], Tensor, Tensor]:
    out: Optional[Tensor] = None
    if int(token[0, 0]) == )" + std::to_string(kMultilingualBlank) +
                               R"(:
        out = torch.cat([token.to(6).reshape(1, 1, 1), torch.zeros([1, 7, 1])], dim=1)
    return out, h_in + 1.0, c_in + 0.5
)",
                           manifest);
    };
    // Taking these three away leaves the windows running, since the batched joint stays, and
    // forces their drain onto the bare decoder and joint.
    const std::vector<MLModelPtr M::*> fused = {&M::decoderJointNoEncProj, &M::decoderJointArgmax,
                                                &M::decoderJoint};
    // With the batched joint gone too, the bare pair decodes from the first frame on, and the
    // message is the frame path's rather than the drain's.
    std::vector<MLModelPtr M::*> perFrameBare = fused;
    perFrameBare.push_back(&M::jointNoEncProjBatched);
    struct Case {
        Damage damage;
        std::vector<MLModelPtr M::*> without;
        const char* message;
        // Frame by frame the damaged model is already needed at frame 0, and a window needs its
        // decoder and batched joint at once, so both fail before the tag at frame 5. A drain
        // starts only after a window has found and emitted the tag, so there the language is
        // already known.
        bool tagEmitted;  // a window had found the prompt's tag before the failing step
    };
    const std::vector<Case> cases = {
        // frame by frame
        {renamed("decoder_joint_noencproj", "c_out"),
         {&M::jointNoEncProjBatched},
         "B3+B1 fused decoder_joint_noencproj failed",
         false},
        {renamed("decoder_joint_argmax", "token_id"),
         {&M::jointNoEncProjBatched, &M::decoderJointNoEncProj},
         "Triple-fused decoder_joint_argmax failed",
         false},
        {renamed("decoder_joint", "h_out"),
         {&M::jointNoEncProjBatched, &M::decoderJointNoEncProj, &M::decoderJointArgmax},
         "Fused decoder_joint failed",
         false},
        {renamed("decoder", "decoder_out"), perFrameBare, "Decoder failed", false},
        {renamed("joint", "logits"), perFrameBare, "Joint failed", false},
        // the windows
        {renamed("decoder", "c_out"), {}, "Speculative decoder failed", false},
        {renamed("joint_noencproj_batched", "logits"),
         {},
         "Speculative joint_noencproj_batched failed",
         false},
        // the drain of the frame a window found
        {renamed("decoder_joint_noencproj", "logits"), {}, "Drain B3+B1 failed", true},
        {renamed("decoder_joint_argmax", "c_out"),
         {&M::decoderJointNoEncProj},
         "Drain B2 failed",
         true},
        {renamed("decoder_joint", "logits"),
         {&M::decoderJointNoEncProj, &M::decoderJointArgmax},
         "Drain B1 failed",
         true},
        {silentAfterAToken, fused, "Drain decoder failed", true},
        {renamed("joint", "logits"), fused, "Drain joint failed", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder for each case: the damage is done on disk, and a set damaged for one case would
        // put a second fault into the next.
        const fs::path set = folder("damaged" + std::to_string(n++));
        writeNemotronMultilingualModelSet(set);
        c.damage(set);
        // Loading succeeds in spite of the damage. The missing output shows only when a step runs,
        // which is why just processSamples is expected to fail.
        Models models = Models::load(set);
        for (auto field : c.without) {
            models.*field = nullptr;
        }
        auto m = loaded(models);
        expectProcessingFailed([&] { m->processSamples(speech()); }, c.message);
        // The chunk is neither counted nor consumed; what was emitted before the step stays.
        EXPECT_EQ(m->diagnostics().processedChunks, 0) << c.message;
        // With the offset still at zero the whole chunk remains in the buffer and the next call
        // starts with it again.
        EXPECT_EQ(m->diagnostics().audioBufferOffset, 0) << c.message;
        EXPECT_EQ(m->detectedLanguage().has_value(), c.tagEmitted) << c.message;
    }
}

// While one chunk decodes, the next is encoded ahead. The test compares the outcome with that
// look-ahead and without it, feeds the audio in awkward pieces, and then makes the encoding ahead
// fail.
TEST_F(Multilingual, TheLookAheadChangesNothingButWhenAFailureComes) {
    const Models set = Models::load(folder());
    for (const char* disabled : {"0", ""}) {
        const ScopedEnv env("MURMELTIDE_DISABLE_TRIPLE_STAGE", disabled);
        EXPECT_EQ(hear(*loaded(set), speech()), kSpeech) << disabled;
    }
    // In pieces of any size: the same chunks, so the same result.
    auto pieces = loaded(set);
    const auto audio = speech();
    // The last piece is shorter: 2.24 s are 35840 samples, so 35 pieces of 1000 and one of 840.
    for (std::size_t at = 0; at < audio.size(); at += 1000) {
        pieces->processSamples(
            std::span(audio).subspan(at, std::min<std::size_t>(1000, audio.size() - at)));
    }
    EXPECT_EQ(pieces->finish(), "again one");
    // A chunk begun by one call and ended by the next, whose own samples then hold the chunks
    // after it: those encoded ahead are read from the call's samples, the first from a copy.
    auto split = loaded(set);
    // Half as much again as a chunk: the first chunk decodes in this call and 4480 samples of the
    // second wait in the buffer. The next call completes that one and brings the third and fourth
    // whole.
    split->processSamples(std::span(audio).first(kChunk * 3 / 2));
    split->processSamples(std::span(audio).subspan(kChunk * 3 / 2));
    EXPECT_EQ(split->diagnostics().processedChunks, 4);
    EXPECT_EQ(split->finish(), "again one");
    writeNemotronMultilingualModelSet(folder("stateful"), {.statefulEncoder = true});
    EXPECT_EQ(hear(*loaded(Models::load(folder("stateful"))), audio), kSpeech);

    // The encoder fails on a chunk encoded ahead: the second, while the first decodes, or the
    // third, handed over the moment the second's encoding came back. The tokens and state of
    // the chunks decoded before stay, the failing step's counters do not advance, and nothing
    // hangs.
    writeNemotronMultilingualModelSet(folder("failing"), {.failingWord = 5});
    // Tone 5 makes the encoder fail and fills one whole chunk at the end of each recording, the
    // second chunk in the first case and the third in the other. The partials show how far
    // decoding came, and processed how many chunks were counted.
    const struct {
        std::vector<ToneSegment> audio;
        std::vector<std::string> partials;
        std::int64_t processed;
    } failures[] = {
        {{{0, 0.16}, {3, 0.4}, {5, 0.56}}, {"again"}, 0},
        {{{0, 0.16}, {3, 0.4}, {0, 0.16}, {4, 0.4}, {5, 0.56}}, {"again", "again one"}, 1},
    };
    for (const auto& f : failures) {
        auto m = loaded(Models::load(folder("failing")));
        std::vector<std::string> partials;
        m->setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        EXPECT_THROW(m->processSamples(toneAudio(f.audio)), MLRuntimeError);
        EXPECT_EQ(partials, f.partials);
        EXPECT_EQ(m->currentTranscript(), f.partials.back());
        // One less than the chunks whose words were heard. The step that decodes a chunk also
        // takes back the encoding of the next, and when that one fails the step is not counted:
        // "again" is heard with 0 processed, "again one" with 1.
        EXPECT_EQ(m->diagnostics().processedChunks, f.processed);
        EXPECT_EQ(m->diagnostics().audioBufferOffset, f.processed * std::int64_t(kChunk));
        if (f.processed == 0) {
            EXPECT_EQ(m->diagnostics().absoluteFrameBase, 0);
        }
        // The recogniser goes on from there: the failing chunk again fails, no look-ahead of
        // the failed run is waited for.
        EXPECT_THROW(m->processSamples({}), MLRuntimeError);
        EXPECT_EQ(m->diagnostics().processedChunks, f.processed);
    }
}

TEST_F(Multilingual, FramesOfAnotherWidthThanTheBuffersGetArraysOfTheirOwn) {
    // metadata.json says 8 channels, the encoder gives 16: no copy may run past the step buffer.
    writeNemotronMultilingualModelSet(folder("narrow"));
    const fs::path metadata = folder("narrow") / "metadata.json";
    // The reading stream is a temporary that is closed at the end of this statement, before the
    // next stream truncates the same file.
    auto json = nlohmann::json::parse(std::ifstream(metadata));
    json["encoder_dim"] = 8;
    // This temporary is flushed and closed at the end of the statement as well, so the load below
    // reads the complete file.
    std::ofstream(metadata, std::ios::trunc) << json.dump();
    Models set = Models::load(folder("narrow"));
    EXPECT_EQ(hear(*loaded(set), speech()), kSpeech);  // the windows, then each frame on B1
    // What remains is decoderJoint and the bare pair, so every frame goes singly through a step
    // whose buffer was sized from the metadata's 8 channels.
    set.jointNoEncProjBatched = set.decoderJointNoEncProj = set.decoderJointArgmax = nullptr;
    EXPECT_EQ(hear(*loaded(set), speech()), kSpeech);
}

TEST_F(Multilingual, StreamingCallsTakeTurns) {
    const Models set = Models::load(folder());
    const auto audio = speech();
    // Two callers at once: whichever goes first, every chunk is decoded once.
    auto m = loaded(set);
    // The cut at 1.12 s falls between the words: the first caller's two chunks hold "again", the
    // second's hold "one". Whoever goes first, no word is split and only the order can change.
    together(2, [&](int i) {
        m->processSamples(
            std::span(audio).subspan(static_cast<std::size_t>(i) * 2 * kChunk, 2 * kChunk));
    });
    EXPECT_EQ(m->diagnostics().processedChunks, 4);
    const std::string text = m->finish();
    EXPECT_TRUE(text == "again one" || text == "one again") << text;
    // The tag comes once, before whichever word is first, so the count is three in either order.
    EXPECT_EQ(m->lastFinishStats().tokenCount, 3);

    // A clean-up waits for the chunks under way, never taking a model from under them.
    auto busy = loaded(set);
    std::atomic<bool> decoded{false};
    together(2, [&](int i) {
        if (i == 0) {
            try {
                busy->processSamples(audio);
                decoded = true;
            } catch (const ASRError& e) {
                // If the clean-up goes first, the call finds no models and has to say so. If the
                // call goes first, all its chunks are decoded before the models go. No other
                // outcome is accepted.
                EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
            }
        } else {
            busy->cleanup();
        }
    });
    // Both orders end in the same state: the models are gone and the count is back at zero, even
    // when four chunks had been decoded before the clean-up.
    EXPECT_THROW(busy->processSamples(audio), ASRError);
    EXPECT_EQ(busy->diagnostics().processedChunks, 0);
}

// ---- the stream -----------------------------------------------------------------------------

TEST_F(Multilingual, ChunksCompactionAndFinishing) {
    Manager fresh;
    EXPECT_EQ(fresh.currentTranscript(), "");
    // Each of these needs a loaded set. A refused call must not keep its samples either, or they
    // would be heard ahead of the real audio after a later load; the buffer check below covers
    // that.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { fresh.processSamples(silence(1)); }, [&] { fresh.finish(); },
             [&] { fresh.processAudioBuffer(pcm(silence(0.1))); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
        }
    }
    EXPECT_EQ(fresh.diagnostics().bufferedSamples, 0u);

    auto m = loaded();
    // Half a second is 8000 samples, 960 short of a chunk, so the audio waits in the buffer and
    // the text stays empty.
    EXPECT_EQ(m->processSamples(silence(0.5)), "");
    EXPECT_EQ(m->diagnostics().processedChunks, 0);
    // 16 chunks consumed are kept; the 17th drops them.
    m->processSamples(std::vector<float>(16 * kChunk - 8000 + 10, 0.0f));
    EXPECT_EQ(m->diagnostics().audioBufferOffset, 16 * static_cast<std::int64_t>(kChunk));
    EXPECT_EQ(m->diagnostics().bufferedSamples, 16 * kChunk + 10);
    m->processSamples(std::vector<float>(kChunk, 0.0f));
    EXPECT_EQ(m->diagnostics().audioBufferOffset, 0);
    EXPECT_EQ(m->diagnostics().bufferedSamples, 10u);
    EXPECT_EQ(m->diagnostics().processedChunks, 17);

    // A long recording in one call: the consumed samples go twice, after 17 chunks each time,
    // and the text is that of the same audio in small pieces.
    std::vector<ToneSegment> words;
    // Each pair lasts 0.56 s, exactly one chunk, so 40 pairs are 40 chunks with one word each and
    // "again" and "one" take turns.
    for (int k = 0; k < 40; ++k) {
        words.push_back({0, 0.16});
        words.push_back({3 + k % 2, 0.4});
    }
    auto recording = toneAudio(words);
    // Ten samples over, so the last compaction can be told from an emptied buffer and finish() has
    // a rest to pad.
    recording.resize(recording.size() + 10, 0.0f);
    auto whole = loaded();
    whole->processSamples(recording);
    EXPECT_EQ(whole->diagnostics().processedChunks, 40);
    // Compaction after chunks 17 and 34 leaves six consumed chunks in front of the 10 spare
    // samples.
    EXPECT_EQ(whole->diagnostics().audioBufferOffset, 6 * static_cast<std::int64_t>(kChunk));
    EXPECT_EQ(whole->diagnostics().bufferedSamples, 6 * kChunk + 10);
    auto pieces = loaded();
    for (std::size_t at = 0; at < recording.size(); at += 1000) {
        pieces->processSamples(
            std::span(recording).subspan(at, std::min<std::size_t>(1000, recording.size() - at)));
    }
    const std::string heard = pieces->finish();
    // 40 words have 39 spaces between them. Without this count, two runs that lost the same words
    // would still agree.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ' '), 39);
    EXPECT_EQ(whole->finish(), heard);

    // One leftover sample still makes a padded chunk; none makes nothing more.
    EXPECT_EQ(m->finish(), "");
    EXPECT_EQ(m->lastFinishStats().processedChunks, 18);
    EXPECT_EQ(m->finish(), "");
    EXPECT_EQ(m->lastFinishStats().processedChunks, 18);

    // A finish with words, a second finish with none; a reset keeps the statistics.
    m->reset();
    // The appended audio is exactly four chunks and the empty processSamples call decodes them, so
    // finish() finds nothing left to pad and adds no chunk.
    m->appendAudio(pcm(speech()));
    m->processSamples({});
    EXPECT_EQ(m->finish(), "again one");
    EXPECT_EQ(m->lastFinishStats().tokenCount, 3);
    EXPECT_EQ(m->finish(), "");
    EXPECT_EQ(m->lastFinishStats().tokenCount, 0);
    m->reset();
    EXPECT_EQ(m->lastFinishStats().tokenCount, 0);
    EXPECT_EQ(m->detectedLanguage(), std::nullopt);
    // 18 chunks before the reset and the four of the speech after it.
    EXPECT_EQ(m->diagnostics().chunkCount, 22);  // counters run on across resets

    // After clean-up nothing decodes until the next load.
    m->cleanup();
    EXPECT_THROW(m->processSamples(silence(1)), ASRError);
    m->initialize(Models::load(folder()));
    EXPECT_EQ(hear(*m, speech()), kSpeech);
}

// The language reported is the one of the tag the model gives under the chosen prompt, not the
// code asked for. An unknown code falls back to prompt 0, whose tag here is French.
TEST_F(Multilingual, APromptPicksTheTagAndTheForcedPrefixSeedsIt) {
    const Models set = Models::load(folder());
    struct Case {
        std::optional<std::string> code;
        std::int64_t prompt;
        const char* language;
    };
    // "EN-us" finds its prompt whatever the letter case. "pt-BR", "zh_Hant_TW", an empty code and
    // one of 10240 letters have none in this set, so they act like no language at all, without an
    // error.
    for (const Case& c : std::vector<Case>{{std::nullopt, 0, "fr"},
                                           {"auto", 0, "fr"},
                                           {"de", 3, "de"},
                                           {"EN-us", 1, "en"},
                                           {"pt-BR", 0, "fr"},
                                           {"zh_Hant_TW", 0, "fr"},
                                           {"", 0, "fr"},
                                           {std::string(10240, 'x'), 0, "fr"}}) {
        auto m = loaded(set);
        m->setLanguage(c.code);
        EXPECT_EQ(m->promptId(), c.prompt);
        const Heard h = hear(*m, speech());
        EXPECT_EQ(h.text, "again one");
        EXPECT_EQ(h.language, c.language);
    }

    // Seeded with the tag, the decoder starts past it: the language is known at once and the
    // tag is never emitted; a reset seeds it again.
    auto forced = loaded(set);
    // The language is set first, because the tag to seed is looked up for it.
    forced->setLanguage("de");
    forced->setForcedPrefix(true);
    EXPECT_TRUE(forced->forcedPrefixEnabled());
    EXPECT_EQ(forced->detectedLanguage(), "de");
    Heard h = hear(*forced, speech());
    EXPECT_EQ(h.text, "again one");
    // Two instead of three: the tag went in as the decoder's starting token, so it is not among
    // the tokens it gives.
    EXPECT_EQ(h.tokens, 2);
    forced->reset();
    EXPECT_EQ(forced->detectedLanguage(), "de");

    // Without a tag for the language the seed changes nothing.
    LogCapture capture;
    auto none = loaded(set);
    none->setLanguage("es");
    none->setForcedPrefix(true);
    EXPECT_EQ(none->detectedLanguage(), std::nullopt);
    EXPECT_TRUE(capture.contains("Forced prefix: no lang-tag token for es; skipping seed"));
    EXPECT_EQ(hear(*none, speech()).tokens, 3);
}

TEST_F(Multilingual, TerminalPunctuation) {
    struct Case {
        const char* text;
        std::optional<std::string> language;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"again one", "fr", "Again one."},
                                           {"  again one \n", std::nullopt, "Again one."},
                                           {"\u4f60\u597d", "zh", "\u4f60\u597d\u3002"},
                                           {"are you?", "en", "Are you?"},
                                           {"well\u2026", "en", "Well\u2026"},
                                           {"\u00e9t\u00e9", "fr", "\u00c9t\u00e9."},
                                           {"   ", "en", "   "},
                                           {"", "ja", ""}}) {
        EXPECT_EQ(Manager::addTerminalPunctuation(c.text, c.language), c.expected) << c.text;
    }
    auto m = loaded();
    m->setAppendTerminalPunctuation(true);
    m->processSamples(speech());
    // Through finish() the mark follows the detected language, here French, and only the returned
    // text shows the change.
    EXPECT_EQ(m->finish(), "Again one.");
}

// ---- the voice gate -------------------------------------------------------------------------

TEST(MultilingualGateValues, ReadersTakeOnlyWholeValuesInRange) {
    // A threshold lies strictly between 0 and 1, and 0 means that the gate is off. Hexadecimal is
    // read too: "0x1p-4" is 1/16, or 0.0625, while "0x10" is read as 16 and falls out of range.
    // Leading spaces and trailing letters spoil the whole value.
    for (const auto& [value, threshold] :
         std::vector<std::pair<std::optional<std::string>, float>>{{"0.02", 0.02f},
                                                                   {"1e-2", 0.01f},
                                                                   {"+0.5", 0.5f},
                                                                   {" 0.02", 0},
                                                                   {"0x10", 0},
                                                                   {"0x1p-4", 0.0625f},
                                                                   {"+0X.8", 0.5f},
                                                                   {"-0x1p-4", 0},
                                                                   {"0x", 0},
                                                                   {"+3", 0},
                                                                   {"3x", 0},
                                                                   {"1", 0},
                                                                   {"1.5", 0},
                                                                   {"0", 0},
                                                                   {"-0.1", 0},
                                                                   {"word", 0},
                                                                   {"", 0},
                                                                   {"nan", 0},
                                                                   {std::nullopt, 0}}) {
        EXPECT_EQ(Manager::parseVadRmsThreshold(value), threshold) << value.value_or("(none)");
    }
    // Anything but a whole positive number gives the default of 2, and so does a number too long
    // for 64 bits.
    for (const auto& [value, hangover] :
         std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
             {"1", 1},
             {"+3", 3},
             {"0", 2},
             {"-2", 2},
             {"3x", 2},
             {"", 2},
             {" 3", 2},
             {"99999999999999999999", 2},
             {std::nullopt, 2}}) {
        EXPECT_EQ(Manager::parseVadHangoverChunks(value), hangover) << value.value_or("(none)");
    }
}

// Run by GateInAChildProcess with the gate's variables set; skipped otherwise.
class MultilingualGateChild : public Multilingual {};

TEST_F(MultilingualGateChild, SkipsQuietChunksAfterTheHangover) {
    // The expected count doubles as the sign that the parent started this process. In an ordinary
    // run of the whole binary it is missing, and so are the gate's settings.
    const char* expected = std::getenv("MURMELTIDE_TEST_EXPECTED_SKIPS");
    if (!expected) {
        GTEST_SKIP() << "run by GateInAChildProcess";
    }
    auto m = loaded();
    // A word, three quiet chunks, a word: the times run on over the skipped chunks.
    m->processSamples(toneAudio({{0, 0.16}, {3, 0.4}, {0, 1.68}, {4, 0.4}, {0, 0.16}}));
    const auto d = m->diagnostics();
    EXPECT_EQ(d.vadSkipCount, std::atoi(expected));
    EXPECT_EQ(d.chunkCount, 5);
    EXPECT_EQ(d.absoluteFrameBase, 35);
    // A skipped chunk still counts in chunkCount and still moves the frame base by seven; only the
    // decoding is left out.
    EXPECT_EQ(d.processedChunks, 5 - d.vadSkipCount);
    const auto timings = m->tokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    // Four chunks of 0.56 s come before the second word. If the skipped chunks did not move the
    // frame base, the time would come out too early.
    EXPECT_NEAR(timings[1].startTime, 2.24, 1e-9);
}

TEST(MultilingualGate, GateInAChildProcess) {
    struct Case {
        const char* threshold;
        const char* hangover;  // nullptr: unset
        int skips;
    };
    // The chunk that completes the hangover is the first one skipped, so three quiet chunks give 3
    // - hangover + 1 skips: 2 for the default of 2, 3 for "1" and 1 for "+3". A threshold of 1.5
    // is out of range, so the gate stays off and nothing is skipped.
    for (const Case& c : std::vector<Case>{
             {"0.02", nullptr, 2}, {"0.02", "1", 3}, {"0.02", "+3", 1}, {"1.5", nullptr, 0}}) {
        // The variables are set after the fork, in the child alone, so neither the parent nor the
        // next case sees them.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("MURMELTIDE_VAD_RMS_THRESHOLD", c.threshold, 1);
            if (c.hangover) {
                setenv("MURMELTIDE_VAD_HANGOVER_CHUNKS", c.hangover, 1);
            } else {
                // The parent's own environment might carry the variable, and this case is about
                // its default.
                unsetenv("MURMELTIDE_VAD_HANGOVER_CHUNKS");
            }
            setenv("MURMELTIDE_TEST_EXPECTED_SKIPS", std::to_string(c.skips).c_str(), 1);
            // Starting the binary anew gives a process that has not yet read the gate's values;
            // the forked copy alone could inherit ones already read.
            execl("/proc/self/exe", "child", "--gtest_filter=MultilingualGateChild.*",
                  static_cast<char*>(nullptr));
            // Reached only if the exec failed. _exit leaves without running the exit handlers
            // copied from the parent, and the nonzero code makes the check below fail.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child exits with 0 only if its test did not fail. WIFEXITED comes first because a
        // child ended by a signal has no exit code to read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.threshold << " / " << (c.hangover ? c.hangover : "(none)");
    }
}

}  // namespace
