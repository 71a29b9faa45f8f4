#include "foundation/Text.h"

#include <QTextBoundaryFinder>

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

// Clusters of `text` counted up to `limit`. Between two ASCII characters there is always a
// boundary (CR LF aside), since no rule joining characters involves two of them; so only the
// stretches around other characters go to the boundary finder, each from one such sure boundary
// to the next, which keeps prose with an emoji or a dash here and there near the ASCII speed.
qsizetype countGraphemes(const QString& text, qsizetype limit) {
    const qsizetype n = text.size();
    const char16_t* c = reinterpret_cast<const char16_t*>(text.utf16());
    const auto sure = [&](qsizetype j) {  // a boundary whatever comes around it
        return j >= n || (c[j - 1] < 0x80 && c[j] < 0x80 && !(c[j - 1] == u'\r' && c[j] == u'\n'));
    };
    qsizetype count = 0;
    qsizetype i = 0;
    while (i < n && count < limit) {
        if (c[i] < 0x80 && (i + 1 == n || c[i + 1] < 0x80)) {
            i += (c[i] == u'\r' && i + 1 < n && c[i + 1] == u'\n') ? 2 : 1;
            ++count;
            continue;
        }
        qsizetype j = i + 1;
        while (!sure(j)) ++j;
        unsigned char buffer[512];
        const qsizetype length = j - i;
        const bool small = length + 1 <= qsizetype(sizeof buffer);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + i, length,
                                   small ? buffer : nullptr, small ? qsizetype(sizeof buffer) : 0);
        while (count < limit && finder.toNextBoundary() > 0) ++count;
        i = j;
    }
    return count;
}

}  // namespace

qsizetype graphemeCount(const QString& text) { return countGraphemes(text, std::numeric_limits<qsizetype>::max()); }

qsizetype graphemeCount(const QString& text, qsizetype limit) { return countGraphemes(text, limit); }

qsizetype wordCount(QStringView text) {
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

}  // namespace tessarine
