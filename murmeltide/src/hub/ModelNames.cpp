/*
 * Maps a repository, and optionally a variant of it, to the names that its model folder must hold.
 * The model families build their sets from name constants: fixed sets are local statics returned
 * by reference, and sets that depend on a precision or variant are returned by value. The table
 * kRepositories ties each Repo value to a rule that picks the family's set. requiredModels(repo,
 * variant) at the end indexes this table with the enum's number, so the rows must keep the enum's
 * order, which a static_assert enforces. The rules do not reject a variant they do not know.
 */
#include "murmeltide/hub/ModelNames.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace murmeltide {
namespace {

// Copies each view into a string owned by the set. emplace is used because a std::string is not
// built implicitly from a string_view.
NameSet setOf(std::initializer_list<std::string_view> names) {
    NameSet out;
    for (std::string_view n : names)
        out.emplace(n);
    return out;
}

// The first set is taken by value, so a shared static set passed in is copied and stays as it was.
NameSet unite(NameSet a, const NameSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

// Whatever is not int4 reads as int8, so a further precision needs a branch here and in the parser
// below.
std::string_view toString(ParakeetEncoderPrecision precision) {
    return precision == ParakeetEncoderPrecision::int4 ? "int4" : "int8";
}

// Matches the exact spelling: "INT8" or an empty text gives nullopt, and the caller decides what
// that means.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromString(std::string_view raw) {
    if (raw == "int8")
        return ParakeetEncoderPrecision::int8;
    if (raw == "int4")
        return ParakeetEncoderPrecision::int4;
    return std::nullopt;
}

// The spellings must stay those that unifiedEncoderPrecisionFromString() accepts, so that a value
// survives the way to text and back.
std::string_view toString(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::fp16 ? "fp16" : "int8";
}

std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromString(std::string_view raw) {
    if (raw == "int8")
        return UnifiedEncoderPrecision::int8;
    if (raw == "fp16")
        return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

// The count is part of the return type, so a new precision changes the declaration as well as this
// list.
const std::array<UnifiedEncoderPrecision, 2>& allUnifiedEncoderPrecisions() {
    static constexpr std::array<UnifiedEncoderPrecision, 2> all{UnifiedEncoderPrecision::int8,
                                                                UnifiedEncoderPrecision::fp16};
    return all;
}

namespace ModelNames {

// The set is built at the first call, once even if several threads call together, and the
// reference stays good until the program's statics are destroyed. The other functions here that
// return a const NameSet& work the same way.
const NameSet& Diarizer::requiredModels() {
    static const NameSet set = setOf({segmentationFile, embeddingFile});
    return set;
}

const NameSet& OfflineDiarizer::requiredModels() {
    static const NameSet set =
        setOf({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}

const NameSet& ASR::requiredModels() {
    static const NameSet set = setOf({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

// The set of ASR::requiredModels() without the separate encoder file.
const NameSet& ASR::requiredModelsFused() {
    static const NameSet set = setOf({preprocessorFile, decoderFile, jointFile});
    return set;
}

// Returned by value because the encoder depends on the precision. This set takes jointV3File where
// requiredModels() takes jointFile.
NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return setOf({preprocessorFile,
                  precision == ParakeetEncoderPrecision::int4 ? encoderInt4File : encoderFile,
                  decoderFile, jointV3File});
}

// The repository is ignored: each one gets the same file name.
std::string ASR::vocabulary(Repo) {
    return std::string(vocabularyFile);
}

const NameSet& CTC::requiredModels() {
    static const NameSet set = setOf({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet& SenseVoice::requiredModels() {
    static const NameSet set = setOf({preprocessorFile, encoderFile});
    return set;
}

// An empty optional compares unequal to either text, so no precision, like an unknown one, leaves
// the default encoderFile. The preprocessor is needed in each case.
NameSet SenseVoice::requiredModels(const std::optional<std::string>& precision) {
    std::string_view model = encoderFile;
    if (precision == "int8")
        model = encoderInt8File;
    if (precision == "fp32")
        model = encoderFp32File;
    return setOf({preprocessorFile, model});
}

// Asks for the plain and the int8 files of both encoder and decoder, whatever precision is used
// later.
const NameSet& ParaformerZh::requiredModels() {
    static const NameSet set = setOf({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile,
                                      decoderFile, decoderInt8File});
    return set;
}

const NameSet& TDTJa::requiredModels() {
    static const NameSet set = setOf({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& VAD::requiredModels() {
    static const NameSet set = setOf({sileroVadFile});
    return set;
}

const NameSet& ParakeetEOU::requiredModels() {
    static const NameSet set = setOf({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

// Holds the separate decoder and joint files as well as the combined one.
const NameSet& NemotronStreaming::requiredModels() {
    static const NameSet set = setOf({preprocessorFile, encoderInt8File, decoderFile, jointFile,
                                      decoderJointFile, tokenizer, metadata});
    return set;
}

// Only int8 is marked in the name: variant "x" gives
// parakeet_unified_encoder_streaming_x_int8.mlmodelc for int8 and
// parakeet_unified_encoder_streaming_x.mlmodelc for fp16.
std::string ParakeetUnified::streamingEncoderFileName(UnifiedEncoderPrecision precision,
                                                      std::string_view variant) {
    std::string out = "parakeet_unified_encoder_streaming_";
    out += variant;
    out += precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc";
    return out;
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File
                                                                  : offlineEncoderFp16File);
}

// Four files are shared by all variants. "offline-fp16" adds the fp16 offline encoder, and any
// other variant that starts with "offline" adds the int8 one. Other variants, and none at all,
// leave the set without an encoder.
NameSet ParakeetUnified::requiredModels(const std::optional<std::string>& variant) {
    NameSet set = setOf({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline")) {
        set.emplace(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    }
    return set;
}

namespace Sortformer {

std::string_view toString(ModelPrecision precision) {
    return precision == ModelPrecision::palettized ? "palettized" : "fp16";
}

std::optional<ModelPrecision> modelPrecisionFromString(std::string_view raw) {
    if (raw == "fp16")
        return ModelPrecision::fp16;
    if (raw == "palettized")
        return ModelPrecision::palettized;
    return std::nullopt;
}

// The result has two path components, so names built from it are relative to the repository's
// folder, not bare file names.
std::string_view subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::palettized ? "v3/palettized" : "v3/fp16";
}

const std::array<Variant, 7>& allVariants() {
    static constexpr std::array<Variant, 7> all{Variant::fastV2,        Variant::fastV2_1,
                                                Variant::balancedV2,    Variant::balancedV2_1,
                                                Variant::highContextV2, Variant::highContextV2_1,
                                                Variant::efficientV2_1};
    return all;
}

std::string_view name(Variant variant) {
    // There is no default case, which lets the compiler warn when a new variant has no name here.
    // The empty return is reached only by a value outside the enum.
    switch (variant) {
        case Variant::fastV2:
            return "Sortformer_v2";
        case Variant::fastV2_1:
            return "Sortformer_v2.1";
        // The file names do not follow the enum's names: balanced is "NvidiaLow" and highContext
        // is "NvidiaHigh". They are used as paths, so they must match the files' spelling.
        case Variant::balancedV2:
            return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1:
            return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2:
            return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1:
            return "SortformerNvidiaHigh_v2.1";
        case Variant::efficientV2_1:
            return "SortformerEfficient_v2.1";
    }
    return {};
}

// fastV2 in fp16 gives "v3/fp16/Sortformer_v2.mlmodelc".
std::string bundle(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

std::string offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

// Covers the seven variants in fp16 only. The palettized bundles and the offline bundle are not
// part of it.
NameSet requiredModels() {
    NameSet set;
    for (Variant v : allVariants())
        set.insert(bundle(v, ModelPrecision::fp16));
    return set;
}

// Computes (chunkLen + left + right) * subsampling: 6, 1 and 7 with a subsampling of 8 give 14 * 8
// = 112.
std::int64_t detail::inputWindow(std::int64_t chunkLen, std::int64_t left, std::int64_t right,
                                 std::int64_t subsampling) {
    std::int64_t sum = 0;
    std::int64_t window = 0;
    // The builtins return true on overflow, and || stops at the first one, so a wrapped sum is
    // never carried into the next step.
    if (__builtin_add_overflow(chunkLen, left, &sum) || __builtin_add_overflow(sum, right, &sum) ||
        __builtin_mul_overflow(sum, subsampling, &window)) {
        throw std::overflow_error("Sortformer input window overflows");
    }
    return window;
}

}  // namespace Sortformer

namespace LSEEND {
namespace {
// The same short forms are written out in name(Variant) below, and the two lists must agree.
std::string_view shortName(Variant variant) {
    switch (variant) {
        case Variant::ami:
            return "ami";
        case Variant::callhome:
            return "ch";
        case Variant::dihard2:
            return "dih2";
        case Variant::dihard3:
            return "dih3";
    }
    return {};
}
// requiredModels() below goes through this list, so a step left out here is left out of the
// required files too.
constexpr std::array<StepSize, 5> kSteps{StepSize::step100ms, StepSize::step200ms,
                                         StepSize::step300ms, StepSize::step400ms,
                                         StepSize::step500ms};
}  // namespace

const std::array<Variant, 4>& allVariants() {
    static constexpr std::array<Variant, 4> all{Variant::ami, Variant::callhome, Variant::dihard2,
                                                Variant::dihard3};
    return all;
}

std::string_view name(Variant variant) {
    switch (variant) {
        case Variant::ami:
            return "ls_eend_ami";
        case Variant::callhome:
            return "ls_eend_ch";
        case Variant::dihard2:
            return "ls_eend_dih2";
        case Variant::dihard3:
            return "ls_eend_dih3";
    }
    return {};
}

Repo repo(Variant variant) {
    switch (variant) {
        case Variant::ami:
            return Repo::lseendAmi;
        case Variant::callhome:
            return Repo::lseendCallHome;
        case Variant::dihard2:
            return Repo::lseendDihard2;
        case Variant::dihard3:
            return Repo::lseendDihard3;
    }
    // Reached only by a value outside the enum, since the four variants return above.
    return Repo::lseendDihard3;
}

// The range test has to come before the cast, because a cast would accept any number. 1 to 5 pass;
// 0 and 6 give nullopt.
std::optional<StepSize> stepSizeFromRawValue(int raw) {
    if (raw < 1 || raw > 5)
        return std::nullopt;
    return static_cast<StepSize>(raw);
}

// The enum counts steps of 100 ms, so raw value 3 becomes "300ms".
std::string description(StepSize step) {
    return std::to_string(static_cast<int>(step) * 100) + "ms";
}

// ami with a raw step of 1 gives "ls_eend_ami_100ms".
std::string name(Variant variant, StepSize step) {
    return "ls_eend_" + std::string(shortName(variant)) + "_" + description(step);
}

// The step appears twice, as folder and in the name: "100ms/ls_eend_ami_100ms.mlmodelc".
std::string fileName(Variant variant, StepSize step) {
    return description(step) + "/" + name(variant, step) + ".mlmodelc";
}

std::vector<std::string> bundle(Variant variant, StepSize step) {
    return {fileName(variant, step)};
}

std::vector<std::string> defaultBundle() {
    return bundle(defaultVariant, defaultStep);
}

// Four variants times five steps make twenty files.
NameSet requiredModels() {
    NameSet set;
    for (Variant v : allVariants()) {
        for (StepSize s : kSteps)
            set.insert(fileName(v, s));
    }
    return set;
}

}  // namespace LSEEND

// Only int8 has a file of its own; other precisions use the plain compiled step model.
std::string PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
    return std::string(precision == PocketTtsPrecision::int8 ? flowlmStepV2File
                                                             : compiled<flowlmStep>);
}

// The same files as the gpu placement gives for a precision other than int8.
const NameSet& PocketTTS::requiredModels() {
    static const NameSet set = setOf({condPrefillFile, compiled<flowlmStep>, flowDecoderFusedFile,
                                      mimiDecoderFile, constantsBinDir});
    return set;
}

// The precision matters only for the gpu placement; the two others return fixed sets and ignore
// it. With aneState, one state file takes the place of the prefill, step and flow decoder files.
NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::ane:
            return setOf({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile,
                          mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState:
            return setOf({pocketStateFile, mimiDecoderFile, constantsBinDir});
        // Leaves the switch for the code below, which builds the gpu set.
        case PocketTtsModelPlacement::gpu:
            break;
    }
    NameSet set = setOf({condPrefillFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    set.insert(flowlmStepFile(precision));
    return set;
}

const NameSet& StyleTTS2::requiredModels() {
    static const NameSet set =
        setOf({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
               durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}

// Adds the 64, 128 and 256 token versions to the required files, which makes it a superset of
// requiredModels().
const NameSet& StyleTTS2::allModels() {
    static const NameSet set =
        unite(requiredModels(),
              setOf({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                     fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}));
    return set;
}

// Only the lengths 64, 128 and 256 have models; any other count gives an empty set, not the
// nearest length. 128 gives bert_fp16_t128.mlmodelc and
// fused_diffusion_sampler_fp16_t128.mlmodelc.
NameSet StyleTTS2::bucketModels(std::int64_t tokenCount) {
    if (tokenCount != 64 && tokenCount != 128 && tokenCount != 256)
        return {};
    const std::string n = std::to_string(tokenCount);
    return {"bert_fp16_t" + n + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + n + ".mlmodelc"};
}

const NameSet& Supertonic3::requiredModels() {
    static const NameSet set =
        setOf({textEncoderFile, durationPredictorFile, compiled<vectorEstimator>, vocoderFile});
    return set;
}

// requiredModels() without the vector estimator, the one model that changes with the variant.
// requiredFiles(veVariant) starts from this set.
const NameSet& Supertonic3::sharedModelFiles() {
    static const NameSet set = setOf({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}

const NameSet& Supertonic3::companionFiles() {
    static const NameSet set = setOf({configFile, unicodeIndexerFile});
    return set;
}

// Calling the two functions builds their statics first if need be, so the order of initialisation
// is settled.
const NameSet& Supertonic3::requiredFiles() {
    static const NameSet set = unite(requiredModels(), companionFiles());
    return set;
}

// The bucket comes before the precision: bucket 128 with "int8" appends "_L128_int8", and with
// neither the base name is returned unchanged.
std::string Supertonic3::vectorEstimatorName(const std::optional<std::string>& precisionSuffix,
                                             std::optional<int> bucket) {
    std::string out(vectorEstimator);
    if (bucket)
        out += "_L" + std::to_string(*bucket);
    if (precisionSuffix)
        out += "_" + *precisionSuffix;
    return out;
}

std::string Supertonic3::vectorEstimatorFile(const std::optional<std::string>& precisionSuffix,
                                             std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    // Only the plain model lies at the top of the repository; a bucket or a suffix moves the file
    // into the variants' folder.
    if (!precisionSuffix && !bucket)
        return file;
    return std::string(variantsSubdir) + "/" + file;
}

// "dyn-int8" asks for the single file VectorEstimator_int8.mlmodelc, and "ane-int8" for one
// VectorEstimator_L<bucket>_int8.mlmodelc per entry of aneBuckets, all in the variants' folder. No
// variant, or one with another prefix, asks for the plain model.
NameSet Supertonic3::requiredFiles(const std::optional<std::string>& veVariant) {
    NameSet set = unite(sharedModelFiles(), companionFiles());
    const std::string prefix = std::string(variantsSubdir) + "/VectorEstimator_";
    if (veVariant && veVariant->starts_with("dyn-")) {
        // substr(4) drops the prefix; "dyn-" and "ane-" are both four characters long.
        set.insert(prefix + veVariant->substr(4) + ".mlmodelc");
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (int bucket : aneBuckets) {
            set.insert(prefix + "L" + std::to_string(bucket) + "_" + veVariant->substr(4) +
                       ".mlmodelc");
        }
    } else {
        set.emplace(compiled<vectorEstimator>);
    }
    return set;
}

const NameSet& MultilingualG2P::requiredModels() {
    static const NameSet set = setOf({encoderFile, decoderFile});
    return set;
}

const NameSet& CohereTranscribe::requiredModels() {
    static const NameSet set =
        setOf({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}

// Differs from requiredModels() only in the decoder file.
const NameSet& CohereTranscribe::requiredModelsLegacy() {
    static const NameSet set =
        setOf({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}

const NameSet& G2P::requiredModels() {
    static const NameSet set = setOf({encoderFile, decoderFile, vocabularyFile});
    return set;
}

const NameSet& KokoroAne::requiredCoreMLModels() {
    static const NameSet set =
        setOf({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}

// The Core ML models are common to this set and the Zh and Ja ones below, which differ in the
// default voice. The Zh set also needs g2pwModelZh.
NameSet KokoroAne::requiredModels() {
    return unite(requiredCoreMLModels(), setOf({vocab, defaultVoiceFile}));
}

NameSet KokoroAne::requiredModelsZh() {
    return unite(requiredCoreMLModels(), setOf({vocab, defaultVoiceFileZh, g2pwModelZh}));
}

NameSet KokoroAne::requiredModelsJa() {
    return unite(requiredCoreMLModels(), setOf({vocab, defaultVoiceFileJa}));
}

namespace {

using Variant = std::optional<std::string>;
// What a repository's folder must hold, given the variant asked for.
using RequiredRule = NameSet (*)(const Variant& variant);

// Turns a function without arguments into a RequiredRule that ignores the variant. As the function
// is a template argument, each use is a plain function whose address can stand in the constexpr
// table. The parameter's type also picks the right overload where requiredModels has several. The
// shared set is copied on return.
template <const NameSet& (*set)()>
NameSet always(const Variant&) {
    return set();
}

// The counterpart of always() for functions that return their set by value.
template <NameSet (*set)()>
NameSet built(const Variant&) {
    return set();
}

// A variant is a bundle path without its extension, which is added here: "100ms/ls_eend_ami_100ms"
// names one file. The Sortformer row below, by contrast, takes its variant as the complete path.
NameSet lseendFiles(const Variant& v) {
    return v ? NameSet{*v + std::string(compiledExtension)} : LSEEND::requiredModels();
}

// With an empty set missingModels() has nothing to report. The files of a language model are
// checked by LanguageModelSet::check() through their manifest instead.
NameSet noModels(const Variant&) {
    return {};
}

struct RepositoryFiles {
    Repo repo;
    RequiredRule required;
};

// Every repository and the files its family needs, in the order of Repo.
constexpr std::array<RepositoryFiles, 36> kRepositories{{
    {Repo::vad, always<VAD::requiredModels>},
    {Repo::parakeetV3,
     [](const Variant& v) {
         // An empty optional is not equal to "int4", so no variant, like an unknown one, means
         // int8.
         return ASR::requiredModelsV3(v == "int4" ? ParakeetEncoderPrecision::int4
                                                  : ParakeetEncoderPrecision::int8);
     }},
    {Repo::parakeetV2, always<ASR::requiredModels>},
    {Repo::parakeetCtc110m, always<CTC::requiredModels>},
    {Repo::parakeetCtc06b, always<CTC::requiredModels>},
    {Repo::senseVoiceSmall, [](const Variant& v) { return SenseVoice::requiredModels(v); }},
    {Repo::paraformerLargeZh, always<ParaformerZh::requiredModels>},
    {Repo::parakeetJa, always<TDTJa::requiredModels>},
    {Repo::parakeetEou160, always<ParakeetEOU::requiredModels>},
    {Repo::parakeetEou320, always<ParakeetEOU::requiredModels>},
    {Repo::parakeetEou1280, always<ParakeetEOU::requiredModels>},
    {Repo::nemotronStreaming2240, always<NemotronStreaming::requiredModels>},
    {Repo::nemotronStreaming1120, always<NemotronStreaming::requiredModels>},
    {Repo::nemotronStreaming560, always<NemotronStreaming::requiredModels>},
    {Repo::parakeetUnified, ParakeetUnified::requiredModels},
    {Repo::nemotronMultilingual,
     [](const Variant&) {
         return setOf({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc",
                       "joint.mlmodelc", "decoder_joint.mlmodelc",
                       "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"});
     }},
    {Repo::diarizer,
     [](const Variant& v) {
         // Only the exact text "offline" selects the offline set.
         return v == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
     }},
    {Repo::kokoro, always<G2P::requiredModels>},
    {Repo::kokoroAne, built<KokoroAne::requiredModels>},
    {Repo::kokoroAneZh, built<KokoroAne::requiredModelsZh>},
    {Repo::kokoroAneJa, built<KokoroAne::requiredModelsJa>},
    {Repo::sortformer,
     [](const Variant& v) { return v ? NameSet{*v} : Sortformer::requiredModels(); }},
    {Repo::lseendAmi, lseendFiles},
    {Repo::lseendCallHome, lseendFiles},
    {Repo::lseendDihard2, lseendFiles},
    {Repo::lseendDihard3, lseendFiles},
    {Repo::pocketTts, always<PocketTTS::requiredModels>},
    {Repo::multilingualG2p, always<MultilingualG2P::requiredModels>},
    {Repo::parakeetTdtCtc110m, always<ASR::requiredModelsFused>},
    {Repo::cohereTranscribeCoreml, always<CohereTranscribe::requiredModels>},
    {Repo::styletts2,
     [](const Variant& v) {
         // "all" gives every file. "t64", "t128" and "t256" give just the two models of that
         // length, without the base set. Anything else, or no variant, gives the base set.
         if (v == "all")
             return StyleTTS2::allModels();
         for (std::int64_t tokens : {64, 128, 256}) {
             if (v == "t" + std::to_string(tokens))
                 return StyleTTS2::bucketModels(tokens);
         }
         return StyleTTS2::requiredModels();
     }},
    {Repo::supertonic3, Supertonic3::requiredFiles},
    // A language model's set is one GGUF file and its manifest, no model folders.
    {Repo::smolLM3_3B, noModels},
    {Repo::smolLM2_1_7B, noModels},
    {Repo::smolLM2_360M, noModels},
    {Repo::smolLM2_135M, noModels},
}};

// Each row's Repo must equal its index. A table with too few rows fails as well, because the rows
// left at the end are zeroed and their Repo no longer matches the index.
constexpr bool inRepoOrder() {
    for (std::size_t i = 0; i < kRepositories.size(); ++i) {
        if (static_cast<std::size_t>(kRepositories[i].repo) != i)
            return false;
    }
    // Names the last enumerator outright, so a repository added after it must take its place here,
    // along with its own row and a larger array size.
    return kRepositories.size() == static_cast<std::size_t>(Repo::smolLM2_135M) + 1;
}
static_assert(inRepoOrder(), "one row per repository, in the order of Repo");

}  // namespace

// Indexes directly, with no search and no bounds test, so repo has to be a real enumerator. The
// static_assert above is what makes the index land on the right row.
NameSet requiredModels(Repo repo, const std::optional<std::string>& variant) {
    return kRepositories[static_cast<std::size_t>(repo)].required(variant);
}

}  // namespace ModelNames
}  // namespace murmeltide
