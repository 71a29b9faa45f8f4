// The library's own failures, from any family, caught by its one error base with the family's
// error and description intact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/customvocabulary/ARPALanguageModel.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/FfmpegLibraries.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/kokoro/KokoroAneModelStore.hpp"
#include "murmeltide/tts/mandarin/MandarinPinyinDict.hpp"
#include "murmeltide/tts/pockettts/PocketTtsVoiceCloner.hpp"
#include "murmeltide/tts/supertonic/Supertonic3.hpp"
#include "murmeltide/vad/VadManager.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

// Files and what they hold fail with their family's error, or FileError where the family has
// none: never the standard library's or the JSON parser's.
static_assert(std::is_base_of_v<MurmeltideError, RetryAfterHint>);
// Both assertions matter because callers rely on one handler for the base. If either type stopped
// deriving from it, this file would no longer compile, whereas a handler elsewhere would just stop
// matching.
static_assert(std::is_base_of_v<MurmeltideError, ffmpeg::LoadError>);

// Each row pairs an action that must fail with the exact error type expected from it. The family
// name is added to the messages, since every row fails through the same assertions.
TEST(ErrorBase, EveryFamilysFailureIsAMurmeltideError) {
    struct Row {
        const char* family;
        std::function<void()> fail;
        // Holding a reference is enough, because the type_info object that typeid yields lives
        // until the program ends.
        const std::type_info& type;
    };
    const Row rows[] = {
        {"audio", [] { AudioConverter().resampleAudioFile("/nonexistent/talk.wav"); },
         typeid(AudioFileError)},
        {"asr",
         [] {
             // No models are loaded into this manager, so one second of silence at 16 kHz is valid
             // input and the failure comes from the manager's state.
             AsrManager manager;
             TdtDecoderState state(2);
             manager.transcribe(std::vector<float>(16000), state);
         },
         typeid(ASRError)},
        {"vad", [] { VadManager(VadConfig::defaultConfig()).processChunk({0.0f}); },
         typeid(VadError)},
        {"vocabulary", [] { ARPALanguageModel::load("/nonexistent/words.arpa"); },
         typeid(ARPAError)},
        {"diarization",
         [] {
             // The source holds four floats, so a view of four more with 1 as its last argument
             // cannot be met and has to be refused.
             ANEMemoryOptimizer optimizer;
             const auto source = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float32);
             optimizer.createView(source, {4}, 1);
         },
         typeid(DiarizerError)},
    };
    // Only the library's base is caught here. Any other exception leaves the loop, fails the test
    // and keeps the later rows from running.
    for (const Row& row : rows) {
        try {
            row.fail();
            ADD_FAILURE() << row.family << ": no error";
        } catch (const MurmeltideError& e) {
            // Through a reference to a polymorphic class, typeid gives the dynamic type. The check
            // therefore fails for a type derived from the expected one, and for an error sliced
            // down to the base.
            EXPECT_EQ(typeid(e), row.type) << row.family;
            EXPECT_STRNE(e.what(), "") << row.family;
        }
    }
}

// Every row must fail with exactly its listed type and with a message that holds the given
// fragment. The rows share one temporary folder, whose contents are counted at the end to show
// that failed writes left nothing there.
TEST(ErrorBase, FilesAndTheirContentsFailWithTheLibrarysErrors) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("murmeltide-errors-" + std::to_string(::getpid()));
    // Creates the parent as well. The inner folder serves as a path that exists but can be neither
    // read nor written as a file.
    fs::create_directories(dir / "folder");
    // Byte E9 opens a three-byte sequence in UTF-8 and a newline cannot continue it, so the text
    // is malformed. The unnamed stream closes at the end of this statement, so the bytes are on
    // disk before a row reads them.
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "Caf\xe9\n";
    struct Row {
        const char* what;
        std::function<void()> fail;
        const std::type_info& type;
        const char* says;  // a part of what()
    };
    // The lambdas that use the folder capture it by reference and run only in the loop below,
    // while it is still in scope.
    const Row rows[] = {
        {"a missing file", [] { readWholeFile("/nonexistent/x.bin"); }, typeid(FileError),
         "Cannot read \"/nonexistent/x.bin\": No such file or directory"},
        {"a folder read as a file", [&] { readWholeFile(dir / "folder"); }, typeid(FileError),
         "Is a directory"},
        {"a folder written as a file", [&] { writeWholeFile(dir / "folder", "x"); },
         typeid(FileError), "Cannot write"},
        {"a vocabulary that is not UTF-8",
         [&] { CustomVocabularyContext::loadFromText(dir / "latin1.txt"); }, typeid(FileError),
         "not UTF-8 text"},
        {"a streaming vocabulary that is missing",
         [] { Tokenizer(fs::path("/nonexistent/vocab.json")); }, typeid(FileError),
         "/nonexistent/vocab.json"},
        {"a streaming vocabulary that is not JSON", [] { Tokenizer::fromJson("{\"1\": "); },
         typeid(FileError), "Cannot read \"vocab.json\": "},
        {"a Kokoro voice pack that is a folder",
         [&] { tts::KokoroAneVoicePack::fromFile(dir / "folder"); }, typeid(FileError),
         "Is a directory"},
        {"Mandarin assets that are not there",
         [] { tts::MandarinPinyinDict::load("/nonexistent/s.bin", "/nonexistent/p.bin"); },
         typeid(FileError), "/nonexistent/s.bin"},
        {"a lexicon cache of the wrong shape", [] { tts::LexiconAssetCache::decode("[]"); },
         typeid(FileError), "us_lexicon_cache.json"},
        {"a Supertonic-3 config that is not JSON", [] { tts::Supertonic3Config::decode("{"); },
         typeid(tts::Supertonic3Error), "tts.json"},
        {"a G2P vocabulary that is not JSON", [] { tts::G2PModel::parseVocabulary("{"); },
         typeid(FileError), "Cannot read \"g2p_vocab.json\": "},
        {"a voice saved into a missing folder",
         [] { tts::pockettts::PocketTtsVoiceCloner::saveVoice({1.0f}, "/nonexistent/v.bin"); },
         typeid(FileError), "No such file or directory"},
        {"no home for the synthesis cache",
         [] {
             // The value is copied into a string because the pointer from getenv may no longer be
             // valid once the variable is unset.
             const std::optional<std::string> home =
                 std::getenv("HOME") ? std::optional(std::string(std::getenv("HOME")))
                                     : std::nullopt;
             const std::optional<std::string> cache =
                 std::getenv("XDG_CACHE_HOME")
                     ? std::optional(std::string(std::getenv("XDG_CACHE_HOME")))
                     : std::nullopt;
             ::unsetenv("HOME");
             ::unsetenv("XDG_CACHE_HOME");
             // The call below is expected to throw, so the variables are put back by a destructor
             // during unwinding. Without it, later tests in this process would run with no home
             // folder. A variable that was unset at the start stays unset.
             struct Restore {
                 const std::optional<std::string>& home;
                 const std::optional<std::string>& cache;
                 ~Restore() {
                     if (home)
                         ::setenv("HOME", home->c_str(), 1);
                     if (cache)
                         ::setenv("XDG_CACHE_HOME", cache->c_str(), 1);
                 }
             } restore{home, cache};
             // With both variables gone there is nothing to derive a cache folder from, which must
             // surface as an error and not as a made-up path.
             tts::TtsCacheDirectory::baseDirectory();
         },
         typeid(tts::TTSError), "no home folder"},
    };
    for (const Row& row : rows) {
        try {
            row.fail();
            ADD_FAILURE() << row.what << ": no error";
        } catch (const MurmeltideError& e) {
            // The message is printed too, as a wrong type is usually easiest to trace from the
            // text it carries.
            EXPECT_EQ(typeid(e), row.type) << row.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos)
                << row.what << ": " << e.what();
            // Messages must stay on one line, including those that pass on a JSON parser's or the
            // system's own text.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << row.what;
        } catch (const std::exception& e) {
            // An error from outside the library is reported under its row's name, and the loop
            // goes on to the remaining rows.
            ADD_FAILURE() << row.what << " escaped the library's errors: " << e.what();
        }
    }
    // A write that fails leaves neither the file nor its temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "folder"), fs::directory_iterator()), 0);
    // The two entries are the inner folder and latin1.txt. A temporary left beside the folder by
    // the failed write would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}
