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

}  // namespace tessarine
