// The Nemotron sets' configuration readers, front end and multilingual tokenizer, and the English
// cache-aware recogniser on the generated 560 ms set.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "StreamingModelText.hpp"
#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

// A length that matches no case gives an empty result instead of the nearest size, so 1000 is
// refused although 1120 is close. The case then decides the folder name and the repository, and
// the list of cases starts with 2240 ms.
TEST(NemotronConfiguration, ChunkSizes) {
    EXPECT_EQ(nemotronChunkSize::fromMilliseconds(560), NemotronChunkSize::ms560);
    EXPECT_EQ(nemotronChunkSize::fromMilliseconds(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(nemotronChunkSize::fromMilliseconds(2240), NemotronChunkSize::ms2240);
    EXPECT_FALSE(nemotronChunkSize::fromMilliseconds(1000));
    EXPECT_EQ(nemotronChunkSize::subfolder(NemotronChunkSize::ms1120), "nemotron_coreml_1120ms");
    EXPECT_EQ(nemotronChunkSize::repo(NemotronChunkSize::ms560), Repo::nemotronStreaming560);
    EXPECT_EQ(nemotronChunkSize::allCases().front(), NemotronChunkSize::ms2240);
}

// The same JSON goes through both readers, because they answer a missing or unusable value
// differently. The English one falls back field by field to fixed values, while the multilingual
// one works out the chunk length and total frames from the chunk frames, and the blank id from the
// vocabulary size.
TEST(NemotronConfiguration, EachReaderHasItsOwnFallbacks) {
    using English = NemotronStreamingConfig;
    using Multi = NemotronMultilingualStreamingConfig;
    // The expected values stand in the order in which they are checked below. There is no column
    // for the multilingual chunk frames; they show through the two values derived from them.
    struct Case {
        const char* json;
        std::int64_t englishChunkMs, englishTotal, englishBlank, englishChunkFrames;
        std::int64_t multiChunkMs, multiTotal, multiBlank;
    };
    // With 56 chunk frames the multilingual reader gives 56 x 10 = 560 ms and 56 + 9 = 65 total
    // frames, while the English one keeps 1120 and 121 beside its 56. Whole numbers written as
    // 56.0 or 1e3 count. A string, a fraction, a boolean or 2^63, one past the signed 64-bit
    // range, is treated like a missing key, without an error.
    for (const Case& c : std::vector<Case>{
             {R"({"chunk_mel_frames": 56})", 1120, 121, 1024, 56, 560, 65, 13087},
             {R"({"vocab_size": 4096})", 1120, 121, 1024, 112, 1120, 121, 4096},
             {R"({"chunk_mel_frames": "56"})", 1120, 121, 1024, 112, 1120, 121, 13087},
             {R"({"chunk_mel_frames": 56.5, "blank_idx": true})", 1120, 121, 1024, 112, 1120, 121,
              13087},
             {R"({"chunk_mel_frames": 56.0, "vocab_size": 1e3})", 1120, 121, 1024, 56, 560, 65,
              1000},
             {R"({"chunk_mel_frames": 9223372036854775808})", 1120, 121, 1024, 112, 1120, 121,
              13087},
             {"{}", 1120, 121, 1024, 112, 1120, 121, 13087},
         }) {
        const English e = English::fromJson(c.json);
        const Multi m = Multi::fromJson(c.json);
        EXPECT_EQ(e.chunkMs, c.englishChunkMs) << c.json;
        EXPECT_EQ(e.totalMelFrames, c.englishTotal) << c.json;
        EXPECT_EQ(e.blankIdx, c.englishBlank) << c.json;
        EXPECT_EQ(e.chunkMelFrames, c.englishChunkFrames) << c.json;
        EXPECT_EQ(m.chunkMs, c.multiChunkMs) << c.json;
        EXPECT_EQ(m.totalMelFrames, c.multiTotal) << c.json;
        EXPECT_EQ(m.blankIdx, c.multiBlank) << c.json;
    }
    // An array with one bad element is replaced as a whole: [1, "x"] gives the four fallback
    // dimensions, not a shape starting with the 1 that could be read. Unknown keys are ignored.
    const English full = English::fromJson(
        R"({"sample_rate": 8000, "cache_channel_shape": [1, 2, 3], "cache_time_shape": [1, "x"],
            "decoder_layers": 3, "unknown": 1})");
    EXPECT_EQ(full.sampleRate, 8000);
    EXPECT_EQ(full.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(full.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(full.decoderLayers, 3);
    // 35840 samples are 224 frames of 160, or 2.24 s at 16 kHz. The readers fall back to 112 chunk
    // frames instead, so a default object and one read from "{}" are not interchangeable.
    EXPECT_EQ(English().chunkSamples(), 35840);  // the default, not a reader's fallback

    // These all parse as JSON but are not objects. Unlike a bad field this is an error, and each
    // reader words its own, so the message tells which kind of metadata was expected.
    for (const char* notObject : {"[]", "[1, 2]", "\"metadata\"", "7"}) {
        try {
            English::fromJson(notObject);
            ADD_FAILURE() << notObject;
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: Invalid metadata.json format");
        }
        try {
            Multi::fromJson(notObject);
            ADD_FAILURE() << notObject;
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "ASR processing failed: Invalid multilingual metadata.json format");
        }
    }
    // The closing brace is missing, so the text does not parse at all. That is reported with the
    // same type as a file that cannot be read, not as an ASRError.
    EXPECT_THROW(English::fromJson(R"({"sample_rate": 16000)"), FileError);
    EXPECT_THROW(English::load("/nonexistent/metadata.json"), FileError);
}

// A prompt lookup ignores case and treats an underscore as a dash. It tries the full tag first,
// then the language before the dash, and last the default id.
TEST(NemotronConfiguration, PromptsAndLanguageTags) {
    const auto m = NemotronMultilingualStreamingConfig::fromJson(
        R"({"prompt_dictionary": {"en-US": 5, "en": 7, "auto": 1}, "default_prompt_id": 3,
            "lang_tag_token_ids": [20, 21, 20]})");
    EXPECT_EQ(m.promptId("en_us"), 5);
    EXPECT_EQ(m.promptId("EN"), 7);
    // There is no entry for en-GB, so the part before the dash decides and gives 7.
    EXPECT_EQ(m.promptId("en-gb"), 7);
    EXPECT_EQ(m.promptId("-en_us"), 5);  // a dash in front splits nothing off
    EXPECT_EQ(m.promptId("--EN-"), 7);
    // An unmatched, empty or absent language gives default_prompt_id, 3, even though the
    // dictionary has an "auto" entry with another id.
    EXPECT_EQ(m.promptId("fr"), 3);
    EXPECT_EQ(m.promptId(""), 3);
    EXPECT_EQ(m.promptId(std::nullopt), 3);
    EXPECT_EQ(m.langTagTokenIds, (std::set<std::int64_t>{20, 21}));
    // One value that is no whole number drops the whole dictionary.
    const auto dropped = NemotronMultilingualStreamingConfig::fromJson(
        R"({"prompt_dictionary": {"en": 7, "de": "8"}})");
    // What remains is the built-in dictionary with its single "auto" entry. The valid "en" is lost
    // together with the bad "de", so a lookup cannot work from a half-read table.
    EXPECT_EQ(dropped.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));

    // The pieces cover the cases of interest: a word start and its continuation, two normal tags,
    // and a tag with nothing between its brackets. Id 23 is declared as a tag below but has no
    // piece here.
    const auto base = std::make_shared<const Tokenizer>(Tokenizer::fromJson(
        R"({"1": "\u2581bon", "2": "jour", "20": "<fr>", "21": "<de>", "22": "<>", "3": "\u2581ok"})"));
    const NemotronMultilingualTokenizer tokenizer(base, {20, 21, 22, 23});
    const auto french = tokenizer.decode({20, 1, 2});
    EXPECT_EQ(french.text, "bonjour");
    EXPECT_EQ(french.detectedLanguage, "fr");
    // The first tag that has a piece names the language, and the later "<fr>" does not replace it.
    EXPECT_EQ(tokenizer.decode({23, 21, 1, 20, 3}).detectedLanguage, "de");  // 23 has no piece
    // A tag is left out of the text wherever it stands, and the pieces around it join as if it had
    // not been there.
    EXPECT_EQ(tokenizer.decode({1, 20, 3}).text, "bon ok");
    // An empty tag still counts as a detected tag, so the result holds an empty string. That
    // differs from the next case, where no tag occurs and there is no value.
    EXPECT_EQ(tokenizer.decode({22}).detectedLanguage, "");
    EXPECT_FALSE(tokenizer.decode({1, 2}).detectedLanguage);
    EXPECT_EQ(tokenizer.langTagTokenId("de"), 21);
    EXPECT_FALSE(tokenizer.langTagTokenId("es"));
}

// The extractor returns one more frame than the hops in the input: 35840 / 160 = 224, plus 1 gives
// 225.
TEST(NemotronConfiguration, TheFrontEnd) {
    const auto extractor = NemotronMelExtractor::make(128);
    const auto mel = extractor.extract(std::vector<float>(35840, 0.0f));
    EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, 225}));
    // Digital silence maps to a finite floor of about -16.64, not to minus infinity, which a bare
    // logarithm of zero energy would give.
    EXPECT_NEAR(mel->numberAt({0, 5, 3}), std::log(5.9604645e-8), 1e-3);
}

// ---- the recogniser -------------------------------------------------------------------------

class NemotronRecogniserTest : public OfflineModelsTest {
protected:
    // Each test gets two sets on disk: one with the fused decoder_joint and one with a separate
    // decoder and joint. They should recognise the same text, so tests can swap the folder name
    // alone.
    void SetUp() override {
        OfflineModelsTest::SetUp();
        writeNemotronModelSet(root / "560");
        writeNemotronModelSet(root / "split", {.withFused = false});
    }
    // The override is set through a static call and would outlast the test that set it. Clearing
    // it here also covers a test that stopped early at a fatal assertion.
    void TearDown() override {
        MLModel::overrideNeuralEngineSupport(std::nullopt);
        OfflineModelsTest::TearDown();
    }
    // Gives a manager that is ready for audio. The folder must lie below root and hold a 560 ms
    // set, because the tests count on chunks of kChunk samples.
    std::unique_ptr<StreamingNemotronAsrManager> loaded(const std::string& folder = "560") {
        auto m = std::make_unique<StreamingNemotronAsrManager>(
            StreamingNemotronAsrConfig{.chunkSize = NemotronChunkSize::ms560});
        m->loadModels(StreamingNemotronModels::load(root / folder));
        return m;
    }
    // 560 ms at 16 kHz: 0.56 x 16000 = 8960 samples, from which the encoder answers 7 frames of 80
    // ms.
    static constexpr std::size_t kChunk = 8960;
};

// Follows one utterance through appending, processing, finishing and resetting, once for each
// decoder layout. Appending only queues samples; recognition happens in the calls that process or
// finish.
TEST_F(NemotronRecogniserTest, RecognisesChunksWithCarriedCachesAndTimes) {
    for (const char* folder : {"560", "split"}) {
        auto m = loaded(folder);
        EXPECT_EQ(m->usesFusedDecoder(), std::string(folder) == "560");
        EXPECT_EQ(m->displayName(), "Nemotron 0.6B (560ms)");
        std::vector<std::string> partials;
        // The callback captures the local vector by reference, so the vector must outlive every
        // call on the manager that can report a partial.
        m->setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        // Silence for a chunk and a quarter, "again" from frame 3 of the second chunk, then
        // "one" after a pause: 0.8 s = (7 + 3) x 0.08.
        const auto audio = toneAudio({{0, 0.8}, {3, 0.32}, {0, 0.24}, {4, 0.4}, {0, 0.4}});
        m->appendAudio(pcm(audio));
        EXPECT_EQ(m->pendingSampleCount(), audio.size());
        m->processBufferedAudio();
        EXPECT_EQ(m->processedChunks(), 3);
        // The audio is 2.16 s, or 34560 samples. Three whole chunks take 26880, and the remaining
        // 7680 wait, because processing does not pad.
        EXPECT_EQ(m->pendingSampleCount(), audio.size() - 3 * kChunk);
        // 3 chunks x 7 frames. This base is added to the frame within a chunk, which keeps token
        // times absolute across chunk borders.
        EXPECT_EQ(m->absoluteFrameBase(), 21);
        EXPECT_EQ(m->cacheLen()->numberAt(0), 4.0);  // 1 after the reset, one more per chunk
        // The silent first chunk reports nothing. Later partials carry the whole transcript so
        // far, not only the new word.
        EXPECT_EQ(partials, (std::vector<std::string>{"again", "again one"})) << folder;
        const auto timings = m->tokenTimings();
        // A fatal check, since the lines below index the vector. The tone for "again" lasts four
        // frames but yields a single token.
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_NEAR(timings[0].startTime, 0.8, 1e-9);
        // The token ends one 80 ms frame after it starts, however long its tone was held.
        EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
        EXPECT_EQ(timings[0].token, "\u2581again");
        EXPECT_EQ(timings[0].tokenId, 3);
        EXPECT_EQ(timings[0].confidence, 1.0f);

        // The 7680 waiting samples are padded to 8960 and run as a fourth chunk. It adds no word,
        // so the text stays the same.
        const auto [text, finished] = m->finishWithTokenTimings();
        EXPECT_EQ(text, "again one");
        EXPECT_EQ(finished.size(), 2u);
        EXPECT_EQ(m->pendingSampleCount(), 0u);
        EXPECT_EQ(m->processedChunks(), 4);  // the padded last chunk
        // A second finish: empty, and no timings; the frame count runs on.
        const auto [again, none] = m->finishWithTokenTimings();
        EXPECT_EQ(again, "");
        EXPECT_TRUE(none.empty());
        // 4 chunks x 7 frames: a finish empties text and timings but does not rewind the clock,
        // and the second finish ran no further chunk. Only a reset returns the base to zero.
        EXPECT_EQ(m->absoluteFrameBase(), 28);

        // A reset starts afresh with the models kept: same text, times from zero again.
        m->reset();
        EXPECT_EQ(m->cacheLen()->numberAt(0), 1.0);
        EXPECT_EQ(m->absoluteFrameBase(), 0);
        m->appendAudio(pcm(audio));
        m->processBufferedAudio();
        EXPECT_EQ(m->currentTranscript(), "again one");
        EXPECT_NEAR(m->tokenTimings().front().startTime, 0.8, 1e-9);
    }
}

// A caller with more than one chunk waiting must process the buffer before finishing, or audio is
// lost. Here finish is called straight away on 22400 samples, and the tones 6 and 7 are never
// recognised.
TEST_F(NemotronRecogniserTest, FinishProcessesOnePaddedChunk) {
    auto m = loaded();
    // Two and a half chunks: only the first is recognised, the rest goes.
    m->appendAudio(pcm(toneAudio({{5, 0.56}, {6, 0.56}, {7, 0.28}})));
    EXPECT_EQ(m->finish(), "two");
    EXPECT_EQ(m->processedChunks(), 1);
    EXPECT_EQ(m->pendingSampleCount(), 0u);
    // Half a chunk is padded to a whole one.
    m->appendAudio(pcm(toneAudio({{0, 0.08}, {8, 0.2}})));
    // The text holds only the new word, because the first finish cleared the transcript. The chunk
    // counter runs on to 2.
    EXPECT_EQ(m->finish(), "five");
    EXPECT_EQ(m->processedChunks(), 2);
}

// With a model that never answers blank, nothing in its output ends a frame, so the limit of ten
// has to.
TEST_F(NemotronRecogniserTest, AFrameEmitsAtMostTenTokens) {
    writeNemotronModelSet(root / "chatty", {.neverBlank = true});
    auto m = loaded("chatty");
    m->appendAudio(pcm(silence(0.56)));
    m->processBufferedAudio();
    const auto timings = m->tokenTimings();
    ASSERT_EQ(timings.size(), 70u);  // 7 frames of 10
    // Tokens from one frame share its start time: indexes 0 to 9 stand at 0.0 s, and index 10 is
    // the first of the second frame.
    EXPECT_EQ(timings[9].startTime, 0.0);
    EXPECT_NEAR(timings[10].startTime, 0.08, 1e-9);
}

// A model that leaves out an output the chunk step reads fails the chunk by its stage; the caches
// the encoder did answer are already carried.
TEST_F(NemotronRecogniserTest, AMissingOutputNamesTheStageThatFailed) {
    using detail::feature;
    using detail::manifest;
    const auto f32 = [](const char* name, std::vector<std::int64_t> shape) {
        return feature(name, "Float32", std::move(shape));
    };
    const auto i32 = [](const char* name) { return feature(name, "Int32", {1}); };
    const auto token = feature("token", "Int32", {1, 1});
    // Describes one broken model: which file of a good set to replace, the forward code and
    // matching manifest to put there, and the text expected after the common error prefix.
    struct Case {
        bool fused;  // the set with decoder_joint, else the decoder and joint pair
        const char* file;
        std::string source;
        std::string manifest;
        const char* message;
    };
    // Each replacement runs without error but leaves out or renames one output: the encoded
    // frames, h_out, the decoder's own output, or the joint's logits. The manifests list outputs
    // in the order in which forward returns them.
    const std::vector<Case> cases{
        {true, "encoder/encoder_int8.mlmodelc", R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    return cache_channel + 1.0, cache_time + 1.0, cache_len + 1
)",
         manifest({f32("mel", {1, 128, 65}), i32("mel_length"), f32("cache_channel", {1, 2, 4, 16}),
                   f32("cache_time", {1, 2, 16, 3}), i32("cache_len")},
                  {f32("cache_channel_out", {1, 2, 4, 16}), f32("cache_time_out", {1, 2, 16, 3}),
                   i32("cache_len_out")}),
         "Encoder failed to produce output"},
        {true, "decoder_joint.mlmodelc", R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Tuple[Tensor, Tensor]:
    return torch.zeros([1, 1, 1, 33]), c_in + 0.5
)",
         manifest({token, i32("token_length"), f32("h_in", {2, 1, 8}), f32("c_in", {2, 1, 8}),
                   f32("encoder", {1, 16, 1})},
                  {f32("logits", {1, 1, 1, 33}), f32("c_out", {2, 1, 8})}),
         "Fused decoder_joint failed"},
        {false, "decoder.mlmodelc", R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor]:
    return h_in + 1.0, c_in + 0.5
)",
         manifest({token, i32("token_length"), f32("h_in", {2, 1, 8}), f32("c_in", {2, 1, 8})},
                  {f32("h_out", {2, 1, 8}), f32("c_out", {2, 1, 8})}),
         "Decoder failed"},
        {false, "joint.mlmodelc", R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Tensor:
    return encoder * 1.0
)",
         manifest({f32("encoder", {1, 16, 1}), f32("decoder", {1, 8, 1})},
                  {f32("other", {1, 16, 1})}),
         "Joint failed"},
    };
    for (const Case& c : cases) {
        const fs::path folder = root / "broken";
        // The folder is reused, so it is emptied first. A decoder_joint left from an earlier case
        // could otherwise be picked up, and the separate decoder and joint would go untested.
        fs::remove_all(folder);
        writeNemotronModelSet(folder, {.withFused = c.fused});
        writeCompiledModel(folder / c.file, c.source, c.manifest);
        auto m = loaded("broken");
        m->appendAudio(pcm(silence(0.56)));
        try {
            m->processBufferedAudio();
            ADD_FAILURE() << c.file;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed) << c.file;
            EXPECT_EQ(std::string(e.what()), std::string("ASR processing failed: ") + c.message);
        }
        // 1 from the fresh state plus 1 from the encoder's answer. Even the encoder case reaches
        // 2, as it lacks only the encoded frames.
        EXPECT_EQ(m->cacheLen()->numberAt(0), 2.0) << c.file;  // carried before the failure
        EXPECT_EQ(m->processedChunks(), 0) << c.file;
        // Samples leave the buffer only after their chunk has succeeded, so a failure drops no
        // audio and the chunk count stays at 0.
        EXPECT_EQ(m->pendingSampleCount(), kChunk) << c.file;  // offered again
    }
}

// A refused load must not disturb a working manager: its decoder choice and its recognition have
// to be the same afterwards.
TEST_F(NemotronRecogniserTest, AnIncompleteSetIsRefusedAndTheLoadedOneStays) {
    auto m = loaded();
    StreamingNemotronModels withoutJoint = StreamingNemotronModels::load(root / "split");
    // The split set has no fused model to fall back on, so without its joint it cannot decode.
    withoutJoint.joint.reset();
    for (const StreamingNemotronModels& set : {StreamingNemotronModels{}, withoutJoint}) {
        try {
            m->loadModels(set);
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::modelLoadFailed);
        }
    }
    EXPECT_TRUE(m->usesFusedDecoder());
    m->appendAudio(pcm(toneAudio({{0, 0.8}, {3, 0.32}, {0, 0.24}, {4, 0.4}, {0, 0.4}})));
    m->processBufferedAudio();
    EXPECT_EQ(m->finish(), "again one");
}

// Audio may be queued before models are loaded, but each call that would need a model fails with
// notInitialized.
TEST_F(NemotronRecogniserTest, BeforeLoadingAndWithoutANeuralEngine) {
    StreamingNemotronAsrManager fresh;
    EXPECT_EQ(fresh.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(fresh.currentTranscript(), "");
    EXPECT_NO_THROW(fresh.appendAudio(pcm(silence(0.1))));
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { fresh.processBufferedAudio(); }, [&] { fresh.finish(); },
             [&] { fresh.processAudioBuffer(pcm(silence(0.1))); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
        }
    }

    // Makes the runtime answer as on a machine that cannot run int8 sets, whatever the test
    // computer supports.
    MLModel::overrideNeuralEngineSupport(false);
    const std::string refusal =
        "Nemotron int8 streaming models cannot run here: this build's model runtime does not run "
        "int8 model sets on this computer.";
    // The refusal comes before any file is read: a folder that does not exist fails the same.
    for (const fs::path& folder : {root / "560", root / "nowhere"}) {
        StreamingNemotronAsrManager m({.chunkSize = NemotronChunkSize::ms560});
        try {
            m.loadModels(StreamingNemotronModels::load(folder));
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::unsupportedPlatform);
            EXPECT_EQ(std::string(e.what()), refusal);
        }
        // The name follows the loaded configuration, not the requested one: 560 ms was asked for,
        // but the refused load leaves the default 2240 ms.
        EXPECT_EQ(m.displayName(), "Nemotron 0.6B (2240ms)");
        EXPECT_THROW(m.processBufferedAudio(), ASRError);
    }
    // Cached in the default place, without a chunk size asked for: the 2240 ms folder, used
    // without a download, then refused.
    const ScopedEnv data("XDG_DATA_HOME", root.string());
    writeNemotronModelSet(root / "Murmeltide" / "Models" / "nemotron-streaming" / "2240ms",
                          {.chunkMs = 2240});
    LogCapture capture;
    StreamingNemotronAsrManager any({.chunkSize = std::nullopt});
    // Wrapped because it runs twice with the same request: first under the override, where it is
    // refused, then without it, where it succeeds.
    const auto fetch = [&] {
        return StreamingNemotronModels::downloadAndLoad(any.requestedChunkSize(), std::nullopt,
                                                        any.mlConfiguration());
    };
    EXPECT_THROW(fetch(), ASRError);
    EXPECT_TRUE(capture.contains(
        "Using cached Nemotron models at " +
        (root / "Murmeltide" / "Models" / "nemotron-streaming" / "2240ms").string()));
    MLModel::overrideNeuralEngineSupport(std::nullopt);
    any.loadModels(fetch());
    EXPECT_EQ(any.displayName(), "Nemotron 0.6B (2240ms)");
    // The frame count now comes from the loaded set: 2240 ms at 10 ms a frame.
    EXPECT_EQ(any.config().chunkMelFrames, 224);
}

// Sizes from the metadata decide how large the caches and states are, so they are checked at load
// time and the message names the offending entry.
TEST_F(NemotronRecogniserTest, UnusableGeometryFailsTheLoadClearly) {
    struct Case {
        const char* metadata;
        const char* message;
    };
    // 65536 cubed is 2^48 elements: each dimension is valid, only the product is too large.
    // 4294967296 is 2^32, one more than the largest unsigned 32-bit value. Messages are matched as
    // substrings, so an entry may give only the telling part.
    for (const Case& c : std::vector<Case>{
             {R"({"cache_channel_shape": []})", "metadata.json cache_channel_shape []"},
             {R"({"cache_channel_shape": [1, 0, 4]})",
              "metadata.json cache_channel_shape [1, 0, 4]"},
             {R"({"cache_time_shape": [1, -2]})", "metadata.json cache_time_shape [1, -2]"},
             {R"({"cache_time_shape": [65536, 65536, 65536]})", "metadata.json cache_time_shape"},
             {R"({"decoder_hidden": 0})", "decoder state"},
             {R"({"mel_features": 100000})", "mel_features must be 1 to 257"},
             {R"({"pre_encode_cache": 500})", "pre_encode_cache"},
             {R"({"blank_idx": 4294967296})", "blank_idx must be a 32-bit token id"},
         }) {
        writeNemotronModelSet(root / "bad", {.metadataOverride = c.metadata});
        StreamingNemotronAsrManager m;
        try {
            m.loadModels(StreamingNemotronModels::load(root / "bad"));
            ADD_FAILURE() << c.metadata;
        } catch (const ASRError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.metadata << ": " << e.what();
        }
        EXPECT_THROW(m.processBufferedAudio(), ASRError);  // nothing was loaded
    }
    // A list instead of an object fails through the whole load path as well, not only in the
    // reader.
    writeNemotronModelSet(root / "bad", {.metadataOverride = "[]"});
    StreamingNemotronAsrManager m;
    EXPECT_THROW(m.loadModels(StreamingNemotronModels::load(root / "bad")), ASRError);
}

}  // namespace
