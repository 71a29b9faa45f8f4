// libFuzzer target for the Cohere vocabulary reader and its detokenizer: any bytes as the text
// of "vocab.json", and the same bytes as a run of "<0xNN>" byte pieces. The reader refuses what
// it cannot use with its own error; whatever it accepts, the text that comes out is UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/asr/cohere/CohereAsr.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace {

bool wellFormedUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4))
            return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += n;
    }
    return true;
}

void check(const std::string& text) {
    if (!wellFormedUtf8(text)) {
        std::fprintf(stderr, "detokenize gave ill-formed UTF-8\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using murmeltide::CoherePipeline;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto vocabulary = CoherePipeline::parseVocabulary(text);
        std::vector<std::int64_t> ids;
        for (const auto& [id, piece] : vocabulary)
            ids.push_back(id);
        check(CoherePipeline::detokenize(ids, vocabulary));
    } catch (const murmeltide::FileError&) {
    } catch (const murmeltide::CohereAsrError&) {
    }
    CoherePipeline::Vocabulary bytes;
    std::vector<std::int64_t> ids;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        const std::int64_t id = 5 + data[i];
        bytes[id] = std::string("<0x") + hex[data[i] >> 4] + hex[data[i] & 15] + ">";
        ids.push_back(id);
    }
    bytes[300] = "\u2581w";
    if (size > 0 && data[0] & 1)
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(size / 2), 300);
    check(CoherePipeline::detokenize(ids, bytes));
    return 0;
}
