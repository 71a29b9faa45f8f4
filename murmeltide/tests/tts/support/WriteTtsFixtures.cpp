// murmeltide-tts-fixtures: fills a speech-synthesis cache with stand-ins of the G2P models, the
// Mandarin front end's assets, the Kokoro stages and the Supertonic-3 set, so that
// `murmeltide-cli g2p` and `say` have something to run on. The
// stand-ins transliterate rather than pronounce: the English model gives each known letter's
// phoneme, the byte-level model echoes its input, the Mandarin dictionaries know a few words.
//
//   murmeltide-tts-fixtures [CACHE_DIR]     (default: the synthesis cache folder)

#include <cstdio>
#include <exception>
#include <filesystem>

#include "G2PFixtures.hpp"
#include "KokoroFixtures.hpp"
#include "MandarinFixtures.hpp"
#include "SupertonicFixtures.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    try {
        const fs::path cache =
            argc > 1 ? fs::path(argv[1]) : murmeltide::tts::TtsCacheDirectory::baseDirectory();
        const fs::path models = cache / "Models";
        murmeltide::testing::writeEnglishG2P(models / "kokoro");
        murmeltide::testing::writeMultilingualG2P(models / "kokoro");
        const fs::path zh = models / "kokoro-82m-coreml" / "ANE-zh";
        murmeltide::testing::writePinyinDictionary(zh / "g2p");
        murmeltide::testing::writeJiebaTables(zh / "g2p");
        murmeltide::testing::writeG2pwAssets(zh / "g2pw");
        murmeltide::testing::writeG2pwModel(zh / "g2pw" / "g2pw.mlmodelc");
        // Kokoro stage stand-ins: each phoneme a few frames of a sine whose pitch names the row.
        for (const char* variant : {"english", "mandarin", "japanese"})
            murmeltide::testing::writeKokoroVariant(models, variant);
        // The Supertonic-3 set with its voices.
        murmeltide::testing::writeSupertonicModelFolder(models / "supertonic-3");
        std::printf("wrote the G2P and Mandarin stand-ins below %s\n", models.string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-tts-fixtures: %s\n", e.what());
        return 2;
    }
    return 0;
}
