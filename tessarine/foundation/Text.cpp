#include "foundation/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessarine {

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString singleLine(const QString& text) {
    const auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
    if (std::none_of(text.begin(), text.end(), control))
        return text;
    QString line;
    line.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (control(c)) {
            if (!inRun)
                line.append(u' ');
            inRun = true;
            continue;
        }
        inRun = false;
        line.append(c);
    }
    return line;
}

QString firstGraphemes(const QString& text, qsizetype count) {
    // A grapheme is at least one code unit, so a short text needs no segmentation.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count && position != -1; ++i)
        position = finder.toNextBoundary();
    return position == -1 ? text : text.left(position);
}

namespace {

// Code points that never join a neighbour into one cluster, whatever stands on the other side
// of that neighbour: ASCII, Latin-1 and the Latin extensions, spacing modifier letters,
// general punctuation (dashes, quotes, ellipsis), currency signs and the pictographs from
// U+1F300 (emoji modifiers excepted, which attach to what precedes them). Between two of them
// there is always a boundary, CR LF aside: no rule that keeps characters together applies.
bool standsAlone(char32_t c) {
    if (c < 0x80)
        return true;
    if (c < 0x300)
        return c >= 0xa0 && c != 0xad;  // not the soft hyphen, a format character
    if (c >= 0x2010 && c <= 0x2027)
        return true;
    if (c >= 0x2030 && c <= 0x205e)
        return true;
    if (c >= 0x20a0 && c <= 0x20c0)
        return true;
    if (c >= 0x1f300 && c <= 0x1faff)
        return c < 0x1f3fb || c > 0x1f3ff;
    return false;
}

// Clusters of `text` counted up to `limit`. Runs of characters that stand alone are counted one
// a character; only the stretches around other characters (marks, joiners, flags, scripts with
// clusters) go to the boundary finder, each from one sure boundary to the next.
qsizetype countGraphemes(const QString& text, qsizetype limit) {
    const qsizetype n = text.size();
    const char16_t* c = reinterpret_cast<const char16_t*>(text.utf16());
    // The code point at `i` and its length in code units; a lone surrogate stands for itself.
    const auto at = [&](qsizetype i, int& units) -> char32_t {
        if (QChar::isHighSurrogate(c[i]) && i + 1 < n && QChar::isLowSurrogate(c[i + 1])) {
            units = 2;
            return QChar::surrogateToUcs4(c[i], c[i + 1]);
        }
        units = 1;
        return c[i];
    };
    // A boundary between the code points starting at `before` and at `j`, whatever comes around.
    const auto sure = [&](qsizetype before, qsizetype j) {
        if (j >= n)
            return true;
        int units = 0;
        const char32_t a = at(before, units), b = at(j, units);
        return standsAlone(a) && standsAlone(b) && !(a == u'\r' && b == u'\n');
    };
    qsizetype count = 0;
    qsizetype i = 0;
    while (i < n && count < limit) {
        // Two ASCII characters in a row, the most common case, decided without decoding.
        if (c[i] < 0x80 && (i + 1 == n || c[i + 1] < 0x80)) {
            i += (c[i] == u'\r' && i + 1 < n && c[i + 1] == u'\n') ? 2 : 1;
            ++count;
            continue;
        }
        int units = 0;
        const char32_t here = at(i, units);
        if (standsAlone(here) && sure(i, i + units)) {
            i += units;
            ++count;
            continue;
        }
        if (here == u'\r' && i + 1 < n && c[i + 1] == u'\n' && sure(i + 1, i + 2)) {
            i += 2;
            ++count;
            continue;
        }
        // On to the next sure boundary, code point by code point.
        qsizetype previous = i;
        qsizetype j = i + units;
        while (!sure(previous, j)) {
            previous = j;
            int step = 0;
            (void)at(j, step);
            j += step;
        }
        unsigned char buffer[512];
        const qsizetype length = j - i;
        const bool small = length + 1 <= qsizetype(sizeof buffer);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + i, length,
                                   small ? buffer : nullptr, small ? qsizetype(sizeof buffer) : 0);
        while (count < limit && finder.toNextBoundary() > 0)
            ++count;
        i = j;
    }
    return count;
}

}  // namespace

qsizetype graphemeCount(const QString& text) {
    return countGraphemes(text, std::numeric_limits<qsizetype>::max());
}

qsizetype graphemeCount(const QString& text, qsizetype limit) {
    return countGraphemes(text, limit);
}

qsizetype wordCount(QStringView text) {
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

QString minutesSeconds(double seconds) {
    // Checked before the conversion: a NaN, infinite or beyond-64-bit value has no integer, and
    // converting one is undefined. 2^63 itself is out of range, so the bound is exclusive.
    qint64 whole = 0;
    if (std::isfinite(seconds) && seconds > 0 && seconds < 9223372036854775808.0)
        whole = qint64(seconds);
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60),
                             static_cast<long long>(whole % 60));
}

}  // namespace tessarine
