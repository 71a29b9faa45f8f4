#include "archiveserver/ArchiveText.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessarine::MCPServer {

namespace {

bool isAscii(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool isAsciiUtf8(std::string_view bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    std::uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; ++p, --n)
        high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

constexpr unsigned char asciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c | 0x20 : c;
}

// Plain ASCII without carriage returns: every character is one grapheme and folds to itself
// lower-cased ("\r\n" is a single grapheme, so it takes the general path).
bool isSimple(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == u'\r')
            return false;
    }
    return true;
}

// Positions in `text` where each grapheme starts, plus the end.
QList<qsizetype> graphemeBoundaries(const QString& text) {
    QList<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype p = 0; p != -1; p = finder.toNextBoundary())
        bounds.append(p);
    if (bounds.isEmpty() || bounds.back() != text.size())
        bounds.append(text.size());
    return bounds;
}

QString foldCluster(QStringView cluster) {
    const QString decomposed = cluster.toString().normalized(QString::NormalizationForm_D);
    QString out;
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

}  // namespace

QString foldForSearch(const QString& needle) {
    if (isSimple(needle))
        return needle.toLower();
    QString out;
    const QList<qsizetype> bounds = graphemeBoundaries(needle);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        out += foldCluster(QStringView(needle).mid(bounds[i], bounds[i + 1] - bounds[i]));
    }
    return out;
}

std::optional<QString> excerptAroundMatch(const QString& text, const QString& foldedNeedle,
                                          qsizetype before, qsizetype after) {
    if (foldedNeedle.isEmpty())
        return std::nullopt;
    if (isSimple(text)) {
        if (!isAscii(foldedNeedle))
            return std::nullopt;
        const qsizetype at = text.indexOf(foldedNeedle, 0, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        const qsizetype from = std::max<qsizetype>(0, at - before);
        const qsizetype to = std::min(text.size(), at + foldedNeedle.size() + after);
        return text.mid(from, to - from).trimmed();
    }
    // Fold grapheme by grapheme, remembering which grapheme each folded unit came from.
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    const qsizetype graphemes = bounds.size() - 1;
    QString folded;
    QList<qsizetype> origin;
    for (qsizetype g = 0; g < graphemes; ++g) {
        const QString f = foldCluster(QStringView(text).mid(bounds[g], bounds[g + 1] - bounds[g]));
        folded += f;
        for (qsizetype k = 0; k < f.size(); ++k)
            origin.append(g);
    }
    const qsizetype at = folded.indexOf(foldedNeedle);
    if (at < 0)
        return std::nullopt;
    const qsizetype first = origin[at];
    const qsizetype last = origin[at + foldedNeedle.size() - 1];
    const qsizetype from = std::max<qsizetype>(0, first - before);
    const qsizetype to = std::min(graphemes, last + 1 + after);
    return text.mid(bounds[from], bounds[to] - bounds[from]).trimmed();
}

bool lowercasedContains(const QString& text, const QString& lowerNeedle) {
    if (isAscii(lowerNeedle) && isAscii(text))
        return text.contains(lowerNeedle, Qt::CaseInsensitive);
    return text.toLower().contains(lowerNeedle);
}

LowercasedPrefilter::LowercasedPrefilter(const QString& lowerNeedle) {
    asciiNeedle_ = isAscii(lowerNeedle);
    if (asciiNeedle_)
        needle_ = lowerNeedle.toStdString();
}

namespace {

// Whether lower-cased ASCII `h` holds lower-case ASCII `w` at `at`.
bool matchesAt(const unsigned char* h, std::string_view w, size_t at) {
    for (size_t k = 0; k < w.size(); ++k) {
        if (asciiLower(h[at + k]) != static_cast<unsigned char>(w[k]))
            return false;
    }
    return true;
}

}  // namespace

bool LowercasedPrefilter::mayContain(std::string_view utf8) const {
    const size_t n = utf8.size();
    const size_t m = needle_.size();
    const auto* h = reinterpret_cast<const unsigned char*>(utf8.data());
    // A byte match in any text may stand: ASCII text then holds the needle, other text is kept
    // anyway. Without one, only non-ASCII text may still match after lower-casing.
    if (asciiNeedle_ && m > 0 && m <= n) {
        size_t at = 0;
        // Whether the bytes before `at` are all ASCII is gathered on the way, so that a text
        // without a candidate is not read a second time for it.
        bool asciiBefore = true;
#if defined(__SSE2__)
        // Candidates are positions whose first and last bytes match, sixteen at a time; for a
        // letter, OR-ing 0x20 maps exactly its two cases onto the lower one.
        const auto first = static_cast<unsigned char>(needle_.front());
        const auto last = static_cast<unsigned char>(needle_.back());
        const auto caseMask = [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? 0x20 : 0); };
        const __m128i firstBytes = _mm_set1_epi8(char(first));
        const __m128i lastBytes = _mm_set1_epi8(char(last));
        const __m128i firstFold = _mm_set1_epi8(caseMask(first));
        const __m128i lastFold = _mm_set1_epi8(caseMask(last));
        __m128i high = _mm_setzero_si128();
        for (; at + m - 1 + 16 <= n; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + m - 1));
            high = _mm_or_si128(high, a);
            const __m128i hit =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstFold), firstBytes),
                              _mm_cmpeq_epi8(_mm_or_si128(b, lastFold), lastBytes));
            for (unsigned bits = unsigned(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1) {
                if (matchesAt(h, needle_, at + size_t(__builtin_ctz(bits))))
                    return true;
            }
        }
        asciiBefore = _mm_movemask_epi8(high) == 0;
#endif
        for (size_t from = at; from + m <= n; ++from) {
            if (matchesAt(h, needle_, from))
                return true;
        }
        return !(asciiBefore && isAsciiUtf8(utf8.substr(at)));
    } else if (asciiNeedle_ && m == 0) {
        return true;
    }
    return !isAsciiUtf8(utf8);
}

QString quotedArgument(const QString& argument) {
    constexpr qsizetype kShown = 200;
    if (argument.size() <= kShown)
        return argument;
    // Never half a character.
    const qsizetype cut = argument.at(kShown - 1).isHighSurrogate() ? kShown - 1 : kShown;
    return argument.left(cut) + u'\u2026';
}

}  // namespace tessarine::MCPServer
