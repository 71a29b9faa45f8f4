#include "foundation/Text.h"

#include <QTextBoundaryFinder>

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

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    // Plain ASCII, the common case of prompts and replies, has one cluster per character except
    // a CR LF pair; counting it so skips the boundary finder's Unicode tables.
    qsizetype pairs = 0;
    bool ascii = true;
    const QChar* chars = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = chars[i].unicode();
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c == u'\n' && i > 0 && chars[i - 1] == u'\r')
            ++pairs;
    }
    if (ascii)
        return text.size() - pairs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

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
