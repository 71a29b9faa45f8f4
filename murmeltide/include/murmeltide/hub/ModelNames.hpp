/*
 * Gives model families the relative names of their model files and declares the sets of names that
 * must be present before a family loads. A stem constant becomes a compiled name at compile time,
 * while functions taking a precision, variant, step or bucket cover the names that depend on a
 * choice made at run time. The hub code joins these names to a repository folder, as
 * ModelHub::missingModels does with folder/name, so a name may itself contain a folder. The
 * constants are views of static storage and hold no mutable state, so they can be read at any
 * time, even while other globals are being initialised.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/hub/Repo.hpp"

namespace murmeltide {

using NameSet = std::set<std::string>;

// Encoder file of the Parakeet TDT v3 set.
enum class ParakeetEncoderPrecision { int8, int4 };
// The result is a view, so the text behind it has to outlive the call; a view of a local string
// would dangle.
std::string_view toString(ParakeetEncoderPrecision precision);
// The optional makes a caller handle text that names no precision instead of receiving a default
// it did not ask for.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromString(std::string_view raw);

// Owned by the families that choose by them; the catalogue only maps them to file names.
enum class UnifiedEncoderPrecision { int8, fp16 };
// "int8", "fp16".
std::string_view toString(UnifiedEncoderPrecision precision);
// Exactly "int8" or "fp16"; any other text (upper case included) gives none.
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromString(std::string_view raw);
// Both precisions, int8 first.
const std::array<UnifiedEncoderPrecision, 2>& allUnifiedEncoderPrecisions();
// Independent of PocketTtsPrecision: PocketTTS::requiredModels takes both and falls back to gpu
// when only the precision is given.
enum class PocketTtsModelPlacement { gpu, ane, aneState };
enum class PocketTtsPrecision { fp16, int8 };

// File names of every model family and the sets that must be present before a family loads.
// Required sets without arguments are built once and shared; those with arguments are built on
// every call.
namespace ModelNames {

// The dot belongs to the extension, so a stem is written without one at its end. Names that are
// spelled out in full further down repeat this text and do not follow a change made here.
inline constexpr std::string_view compiledExtension = ".mlmodelc";

namespace detail {
// The parameter is a reference to a string_view object because a string literal cannot be a
// template argument. Each specialisation therefore belongs to one stem object, not to its text:
// two families with an "encoder" stem get separate arrays. Compare the resulting names with ==,
// never by their data() pointers.
template <const std::string_view& stem>
inline constexpr auto compiledName = [] {
    // The array has exactly the room for both parts and none for a terminating NUL. "wespeaker_v2"
    // has 12 characters and the extension 9, which makes 21. A compiled name's data() must
    // therefore not be handed to a function that expects a C string; make a std::string or a path
    // of it first.
    std::array<char, stem.size() + compiledExtension.size()> out{};
    std::copy(stem.begin(), stem.end(), out.begin());
    // Writing starts directly behind the stem, at index 12 for "wespeaker_v2", and fills the array
    // up to index 20.
    std::copy(compiledExtension.begin(), compiledExtension.end(), out.begin() + stem.size());
    // The array is returned by value into the variable template, which has static storage. That is
    // what lets `compiled` keep a bare pointer to it; a view of this local would dangle.
    return out;
}();
}  // namespace detail

// The compiled model of a stem, made at compile time: each family writes a model's stem once and
// its compiled name follows from it, so the two can never disagree.
template <const std::string_view& stem>
inline constexpr std::string_view compiled{detail::compiledName<stem>.data(),
                                           detail::compiledName<stem>.size()};

namespace Diarizer {
// A stem must be a named constant at namespace scope to serve as the argument of `compiled`. With
// inline, every translation unit refers to the same object and so to the same compiled name.
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = compiled<segmentation>;
inline constexpr std::string_view embeddingFile = compiled<embedding>;
// NameSet holds std::string and uses the default ordering, so looking up one of the string_view
// constants needs an explicit std::string made from it.
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
// A data file, not a model: the name is complete with its extension and must not go through
// `compiled`, which would append a second one.
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = compiled<segmentation>;
inline constexpr std::string_view fbankFile = compiled<fbank>;
inline constexpr std::string_view embeddingFile = compiled<embedding>;
inline constexpr std::string_view pldaRhoFile = compiled<pldaRho>;
// The four Path constants are copies of the File views, with the same text and the same storage. A
// changed stem reaches both spellings.
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
inline constexpr std::string_view preprocessorFile = compiled<preprocessor>;
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
inline constexpr std::string_view jointFile = compiled<joint>;
// Spelled out instead of derived, as is the int4 encoder below. Renaming the `joint` or `encoder`
// stem leaves these two unchanged, so they have to be edited by hand.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view ctcHeadFile = compiled<ctcHead>;
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = compiled<melSpectrogram>;
inline constexpr std::string_view audioEncoderPath = compiled<audioEncoder>;
// Several families use this same "vocab.json", SenseVoice and ParaformerZh among them. Only the
// folder tells the files apart, so two such sets must not share one.
inline constexpr std::string_view vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
// The precision is part of the stem, giving "SenseVoiceSmall_int8.mlmodelc", while the plain
// `encoder` stem carries no precision at all.
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = compiled<preprocessor>;
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view encoderInt8File = compiled<encoderInt8>;
inline constexpr std::string_view encoderFp32File = compiled<encoderFp32>;
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModels();
// The precision arrives as text, not as an enum, so the compiler cannot catch a misspelled one.
// Passing std::nullopt selects this overload, not the one without arguments.
NameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
// Only the encoder and the decoder have an int8 twin here; the preprocessor and the CIF model
// exist under a single name.
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = compiled<preprocessor>;
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view encoderInt8File = compiled<encoderInt8>;
inline constexpr std::string_view cifAlphasFile = compiled<cifAlphas>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
inline constexpr std::string_view decoderInt8File = compiled<decoderInt8>;
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
// The decoder and joint stems differ from those in ASR, but "Preprocessor" and "Encoder" are the
// same text there. Both sets in one folder would claim the same two paths.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = compiled<preprocessor>;
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
inline constexpr std::string_view jointFile = compiled<joint>;
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace VAD {
// The stem contains dots of its own, so std::filesystem takes ".1" for its extension. Calling
// replace_extension on the bare stem would cut the version to "v6.2"; appending, as `compiled`
// does, keeps it and gives "silero-vad-unified-256ms-v6.2.1.mlmodelc".
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = compiled<sileroVad>;
const NameSet& requiredModels();
}  // namespace VAD

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
// Case matters on Linux file systems: "decoder.mlmodelc" here and "Decoder.mlmodelc" in ASR are
// different paths.
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
inline constexpr std::string_view jointFile = compiled<joint>;
inline constexpr std::string_view vocab = "vocab.json";
// Decoder and joint in one model; optional, used only when asked for (MURMELTIDE_EOU_FUSED).
inline constexpr std::string_view fusedDecoderJointFile = "decoder_joint_decision_fused.mlmodelc";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = compiled<preprocessor>;
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
inline constexpr std::string_view jointFile = compiled<joint>;
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
// A path with a folder in it, unlike the names above. Joined to the set's folder it leads into
// "encoder/", which is a different entry from "encoder.mlmodelc" beside it. Comparing only the
// last path component would miss that folder.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace ParakeetUnified {
// This and the fp16 name below are what streamingEncoderFileName describes for the variant
// "70_13_13". They are separate literals, so a change to the naming pattern has to be made in both
// places.
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File =
    "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
// Int8 is marked by a suffix and fp16 by its absence, so "parakeet_unified_encoder.mlmodelc" does
// not tell its precision by itself.
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile =
    "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
// "parakeet_unified_encoder_streaming_" + variant + "_int8.mlmodelc" (int8) or + ".mlmodelc"
// (fp16); the variant names the context frames, "70_13_13".
std::string streamingEncoderFileName(UnifiedEncoderPrecision precision, std::string_view variant);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace NemotronMultilingualStreaming {
// The same model names as the English streaming set, plus uncompiled packages.
using NemotronStreaming::decoder;
using NemotronStreaming::decoderFile;
using NemotronStreaming::encoder;
using NemotronStreaming::encoderFile;
using NemotronStreaming::joint;
using NemotronStreaming::jointFile;
using NemotronStreaming::metadata;
using NemotronStreaming::preprocessor;
using NemotronStreaming::preprocessorFile;
using NemotronStreaming::tokenizer;
// ModelHub::compiledOrPackage looks for a package with the same name as the compiled model, for
// example "encoder.mlpackage" when "encoder.mlmodelc" is not there. These literals therefore have
// to keep the stems of the compiled names, although nothing at compile time ties them together.
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
// The fused decode models a variant may carry; the argmax one is not catalogued.
using NemotronStreaming::decoderJointFile;
inline constexpr std::string_view decoderJointArgmaxFile = "decoder_joint_argmax.mlmodelc";
inline constexpr std::string_view decoderJointNoEncProjFile = "decoder_joint_noencproj.mlmodelc";
inline constexpr std::string_view jointNoEncProjBatchedFile = "joint_noencproj_batched.mlmodelc";
}  // namespace NemotronMultilingualStreaming

namespace Sortformer {
enum class ModelPrecision { fp16, palettized };
std::string_view toString(ModelPrecision precision);
std::optional<ModelPrecision> modelPrecisionFromString(std::string_view raw);
// A view like the other fixed texts, so it has to refer to storage that outlives the call.
std::string_view subdirectory(ModelPrecision precision);

// Three pairs of V2 and V2_1 plus efficientV2_1 alone make seven. The array returned by
// allVariants has that count in its type, so a new enumerator also needs a new bound and a new
// entry, or code that walks the list will pass over it.
enum class Variant {
    fastV2,
    fastV2_1,
    balancedV2,
    balancedV2_1,
    highContextV2,
    highContextV2_1,
    efficientV2_1
};
const std::array<Variant, 7>& allVariants();
std::string_view name(Variant variant);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// Starts with the text of modelsSubdirectory but is a literal of its own, so moving the folder
// means editing both.
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
// A bare name without folder or extension, unlike defaultBundle, so it is no path yet. Its ".1"
// would be taken for an extension by std::filesystem.
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

// A call with just a Variant fits the template overload below equally well; the language then
// prefers this non-template one, so bundle(Variant::fastV2_1) means fp16.
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string offlineBundle(ModelPrecision precision);
// Returned by value although it takes no argument, so the caller owns the set and may add to it or
// erase from it.
NameSet requiredModels();

// The bundle of a streaming configuration (the diarizer's SortformerConfig) whose model variant
// is set; none otherwise.
template <class Config>
std::optional<std::string> bundle(const Config& config) {
    // modelVariant has to behave like an optional: it is tested here and dereferenced only once it
    // is known to be set. A configuration without a variant gives std::nullopt, not the bundle of
    // defaultVariant.
    if (!config.modelVariant)
        return std::nullopt;
    // Two arguments can only match the overload taking a Variant and a ModelPrecision, since the
    // template takes one, so this does not call itself. The configuration's own precision is
    // passed on, and the fp16 default plays no part.
    return bundle(*config.modelVariant, config.precision);
}

namespace detail {
// (chunkLen + chunkLeftContext + chunkRightContext) x subsamplingFactor; an overflow is a
// programming error, never ordinary input.
std::int64_t inputWindow(std::int64_t chunkLen, std::int64_t left, std::int64_t right,
                         std::int64_t subsampling);
}  // namespace detail

// Whether `config` has the same input window and caches as `variantDefault`, the variant's
// default configuration; every other field is ignored.
template <class Config>
bool isCompatible(const Config& variantDefault, const Config& config) {
    // One lambda serves both configurations, so they are measured by the same formula. Only the
    // product counts, not how it is split: chunk 6, left 1, right 7 and chunk 10, left 2, right 2
    // both sum to 14, and with a subsampling factor of 8 both windows are 112. Those two count as
    // equal.
    auto window = [](const Config& c) {
        return detail::inputWindow(c.chunkLen, c.chunkLeftContext, c.chunkRightContext,
                                   c.subsamplingFactor);
    };
    // The cache lengths must match exactly; a smaller one is not accepted as fitting. Both windows
    // are computed before the caches are compared, so values that overflow the window are met even
    // when the caches already differ.
    return window(variantDefault) == window(config) && variantDefault.fifoLen == config.fifoLen &&
           variantDefault.spkcacheLen == config.spkcacheLen;
}
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
const std::array<Variant, 4>& allVariants();
// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3".
std::string_view name(Variant variant);
// The variant also decides the repository, so code that switches variants has to ask for the Repo
// again instead of keeping the earlier one.
Repo repo(Variant variant);

// Raw values 1 to 5: the step in tenths of a second.
enum class StepSize : int { step100ms = 1, step200ms, step300ms, step400ms, step500ms };
// Use this for numbers from outside instead of a cast. The enum has int as its underlying type, so
// casting 7 compiles and yields a StepSize that matches no enumerator. Within the range, 3 stands
// for step300ms.
std::optional<StepSize> stepSizeFromRawValue(int raw);
std::string description(StepSize step);

// The names are shorter than the enumerators: dihard3 appears in files as "ls_eend_dih3", so a
// path cannot be built from the enumerator's spelling.
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;

// Returns an owned string because the text depends on two values, while the overload with the
// variant alone can hand out a view of a fixed one.
std::string name(Variant variant, StepSize step);
std::string fileName(Variant variant, StepSize step);
// A vector, where Sortformer::bundle gives a single string: one choice of variant and step may
// stand for several names, and their order is kept.
std::vector<std::string> bundle(Variant variant, StepSize step);
std::vector<std::string> defaultBundle();
NameSet requiredModels();
}  // namespace LSEEND

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
// This stem has no File constant beside it, because the file to use depends on the precision. Ask
// flowlmStepFile: fp16 gives "flowlm_step.mlmodelc" and int8 gives "flowlm_stepv2.mlmodelc", the
// same text as flowlmStepV2File.
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view condStepFile = compiled<condStep>;
inline constexpr std::string_view condPrefillFile = compiled<condPrefill>;
inline constexpr std::string_view flowlmStepV2File = compiled<flowlmStepV2>;
inline constexpr std::string_view flowDecoderFile = compiled<flowDecoder>;
inline constexpr std::string_view flowDecoderFusedFile = compiled<flowDecoderFused>;
inline constexpr std::string_view flowlmStepAneFile = compiled<flowlmStepAne>;
inline constexpr std::string_view condPrefillAneFile = compiled<condPrefillAne>;
inline constexpr std::string_view pocketStateFile = compiled<pocketState>;
inline constexpr std::string_view mimiDecoderFile = compiled<mimiDecoder>;
inline constexpr std::string_view mimiEncoderFile = compiled<mimiEncoder>;
// A folder name, so it has no extension and no compiled form.
inline constexpr std::string_view constantsBinDir = "constants_bin";

namespace StateFunction {
// These three are not file names; no compiled name is derived from them, and they do not belong in
// a NameSet of files.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction

// "flowlm_step.mlmodelc" for fp16, "flowlm_stepv2.mlmodelc" for int8.
std::string flowlmStepFile(PocketTtsPrecision precision = PocketTtsPrecision::fp16);
const NameSet& requiredModels();
// Without a placement the gpu set is meant, so a caller that runs on ane or aneState has to say so
// here too, or it checks for the wrong files.
NameSet requiredModels(PocketTtsPrecision precision,
                       PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
// The one stem of this family without "_fp16" at its end. Building names by adding that suffix to
// a base would go wrong for it.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = compiled<textEncoder>;
inline constexpr std::string_view bertFile = compiled<bert>;
inline constexpr std::string_view refEncoderFile = compiled<refEncoder>;
inline constexpr std::string_view fusedDiffusionSamplerFile = compiled<fusedDiffusionSampler>;
inline constexpr std::string_view durationPredictorFile = compiled<durationPredictor>;
inline constexpr std::string_view fusedF0nHarSourceFile = compiled<fusedF0nHarSource>;
inline constexpr std::string_view decoderPreFile = compiled<decoderPre>;
inline constexpr std::string_view decoderUpsampleFile = compiled<decoderUpsample>;
// The token size goes between the stem and the extension: "bert_fp16" + "_t64" + ".mlmodelc". Only
// bert and the diffusion sampler have such files, each for 64, 128 and 256. They are literals, so
// renaming either stem means editing its three names as well.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File =
    "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File =
    "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File =
    "fused_diffusion_sampler_fp16_t256.mlmodelc";
const NameSet& requiredModels();
const NameSet& allModels();
// Built anew on each call and owned by the caller, unlike the two shared sets above, because it
// depends on the token count.
NameSet bucketModels(std::int64_t tokenCount);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
// There is no vectorEstimatorFile constant like those of the other three models: a function of
// that name makes the file name, and a variable and a function cannot share a name in one
// namespace.
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = compiled<textEncoder>;
inline constexpr std::string_view durationPredictorFile = compiled<durationPredictor>;
inline constexpr std::string_view vocoderFile = compiled<vocoder>;
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// In ascending order. The bucket parameters below are plain optional ints, so the type does not
// hold a caller to these three values.
inline constexpr std::array<int, 3> aneBuckets{128, 256, 512};
const NameSet& requiredModels();
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
const NameSet& requiredFiles();
// Suffix and bucket are separate optionals, so each can be given without the other; a bucket alone
// needs std::nullopt in the first place.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// Without suffix and bucket "VectorEstimator.mlmodelc"; otherwise inside variantsSubdir.
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// Differs from requiredFiles() even when given std::nullopt: this one returns a new set by value,
// the other a reference to the shared set.
NameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
// The older stem is a prefix of this one, so a prefix test for "cohere_decoder_cache_external"
// matches both decoders. Compare whole file names, where ".mlmodelc" and "_v2.mlmodelc" keep them
// apart.
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view encoderCompiledFile = compiled<encoder>;
inline constexpr std::string_view decoderCacheExternalCompiledFile = compiled<decoderCacheExternal>;
inline constexpr std::string_view decoderCacheExternalV2CompiledFile =
    compiled<decoderCacheExternalV2>;
inline constexpr std::string_view vocab = "vocab.json";
const NameSet& requiredModels();
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
// The JSON file below repeats this stem as a literal, since `compiled` can only append the model
// extension. Change the two together.
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = compiled<encoder>;
inline constexpr std::string_view decoderFile = compiled<decoder>;
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace KokoroAne {
// The model constants of this family already carry the extension. Passing one to `compiled` would
// give "KokoroAlbert.mlmodelc.mlmodelc".
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
// The Chinese and Japanese default voices lie in "voices/", while "af_heart.bin" lies directly in
// the set's folder. Keep the whole relative path when joining or comparing these names.
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
// A reference to a shared set, while the three functions below return sets of their own that a
// caller may extend.
const NameSet& requiredCoreMLModels();
NameSet requiredModels();
NameSet requiredModelsZh();
NameSet requiredModelsJa();
}  // namespace KokoroAne

// The names that must exist in the repository's folder before its family may load.
NameSet requiredModels(Repo repo, const std::optional<std::string>& variant = std::nullopt);

}  // namespace ModelNames
}  // namespace murmeltide
