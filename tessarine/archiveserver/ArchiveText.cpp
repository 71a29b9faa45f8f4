#include "archiveserver/ArchiveText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace tessarine::MCPServer {

namespace {

bool isAscii(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80) return false;
    }
    return true;
}

// Plain ASCII without carriage returns: every character is one grapheme and folds to itself
// lower-cased ("\r\n" is a single grapheme, so it takes the general path).
bool isSimple(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == u'\r') return false;
    }
    return true;
}

// Positions in `text` where each grapheme starts, plus the end.
QList<qsizetype> graphemeBoundaries(const QString& text) {
    QList<qsizetype> bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype p = 0; p != -1; p = finder.toNextBoundary()) bounds.append(p);
    if (bounds.isEmpty() || bounds.back() != text.size()) bounds.append(text.size());
    return bounds;
}

QString foldCluster(QStringView cluster) {
    const QString decomposed = cluster.toString().normalized(QString::NormalizationForm_D);
    QString out;
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing) continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

}  // namespace

QString firstCharacters(const QString& text, qsizetype count) {
    // A grapheme is at least one code unit, so a short text needs no segmentation.
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count && position != -1; ++i) position = finder.toNextBoundary();
    return position == -1 ? text : text.left(position);
}

QString foldForSearch(const QString& needle) {
    if (isSimple(needle)) return needle.toLower();
    QString out;
    const QList<qsizetype> bounds = graphemeBoundaries(needle);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        out += foldCluster(QStringView(needle).mid(bounds[i], bounds[i + 1] - bounds[i]));
    }
    return out;
}

std::optional<QString> excerptAroundMatch(const QString& text, const QString& foldedNeedle,
                                          qsizetype before, qsizetype after) {
    if (foldedNeedle.isEmpty()) return std::nullopt;
    if (isSimple(text)) {
        if (!isAscii(foldedNeedle)) return std::nullopt;
        const qsizetype at = text.indexOf(foldedNeedle, 0, Qt::CaseInsensitive);
        if (at < 0) return std::nullopt;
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
        for (qsizetype k = 0; k < f.size(); ++k) origin.append(g);
    }
    const qsizetype at = folded.indexOf(foldedNeedle);
    if (at < 0) return std::nullopt;
    const qsizetype first = origin[at];
    const qsizetype last = origin[at + foldedNeedle.size() - 1];
    const qsizetype from = std::max<qsizetype>(0, first - before);
    const qsizetype to = std::min(graphemes, last + 1 + after);
    return text.mid(bounds[from], bounds[to] - bounds[from]).trimmed();
}

bool lowercasedContains(const QString& text, const QString& lowerNeedle) {
    if (isAscii(lowerNeedle) && isAscii(text)) return text.contains(lowerNeedle, Qt::CaseInsensitive);
    return text.toLower().contains(lowerNeedle);
}

}  // namespace tessarine::MCPServer
