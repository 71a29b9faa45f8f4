/*
 * Finds a titled section in Markdown with one regular expression and uses the match to read the
 * body or to replace it, so reading and splicing agree on where a section starts and ends. The
 * cleaning functions build on one another: citations go first, then anchors, then the remaining
 * Markdown signs.
 */
#include "jobs/RoleBrief.h"

#include "jobs/IcuRegex.h"

namespace tessarine::JobDetailView {

namespace {

// Group 1 is the body; the lookahead leaves the next heading out of the match. "####" does not fit
// #{1,3} followed by white space, so deeper headings stay in the body.
QString sectionPattern(const QString& title) {
    return QStringLiteral("(?ims)^\\s{0,3}#{1,3}\\s+") + IcuRegex::escape(title) +
           QStringLiteral("\\s*$([\\s\\S]*?)(?=^\\s{0,3}#{1,3}\\s+\\S|\\z)");
}

QString withoutAnchors(const QString& text) {
    return IcuRegex::replaceAll(QStringLiteral("\\s*\\{#[A-Za-z0-9_-]+\\}"), text, QString());
}

}  // namespace

QString stripCitations(const QString& text) {
    // The \b keeps "<cited>" from matching as "<cite".
    const QString unwrapped = IcuRegex::replaceAll(
        QStringLiteral("<cite\\b[^>]*>([\\s\\S]*?)</cite>"), text, QStringLiteral("$1"), true);
    return IcuRegex::replaceAll(QStringLiteral("\\[\\^[A-Za-z0-9_-]+\\]"), unwrapped, QString());
}

QString cleanBriefMarkdown(const QString& markdown) {
    return withoutAnchors(stripCitations(markdown));
}

QString cleanRoleBrief(const QString& markdown) {
    // Anchors must go before the "#" signs: without its "#", "{#h}" would no longer match and
    // "{h}" would stay in the text.
    QString text = cleanBriefMarkdown(markdown);
    text.remove(u'#');
    text.remove(u'*');
    text.remove(u'`');
    return text.trimmed();
}

QString sectionBody(const QString& title, const QString& markdown) {
    const auto body = IcuRegex::firstGroup(sectionPattern(title), markdown);
    // A heading with an empty body still matches and gives an empty string; the whole markdown
    // comes back just when no heading matches.
    return body ? body->trimmed() : markdown;
}

QString roleBriefSection(const QString& markdown) {
    return sectionBody(QStringLiteral("Role Brief"), markdown);
}

QString spliceRoleBriefSection(const QString& brief, const QString& section) {
    const auto range =
        IcuRegex::firstGroupRange(sectionPattern(QStringLiteral("Role Brief")), brief);
    if (!range)
        return section;
    // The head ends with the heading line itself. White space on both sides of the old body is
    // dropped, so exactly one blank line separates the parts however the brief was spaced.
    QString head = brief.left(range->first);
    while (!head.isEmpty() && head.back().isSpace())
        head.chop(1);
    qsizetype tail = range->second;
    while (tail < brief.size() && brief.at(tail).isSpace())
        ++tail;
    QString out = head + QStringLiteral("\n\n") + section.trimmed();
    if (tail < brief.size())
        out += QStringLiteral("\n\n") + brief.mid(tail);
    return out;
}

}  // namespace tessarine::JobDetailView
