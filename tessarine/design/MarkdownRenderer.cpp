/*
 * Turns Markdown into the HTML that Qt's rich text draws, styled by a MarkdownTheme. parse()
 * builds a cmark tree, and Writer walks it, appending tags as it enters and leaves nodes.
 * markdownToRichText renders the whole tree as one string; markdownToBlocks renders each top-level
 * node by itself and sets code blocks and rules apart. MarkdownBlocksModel keeps such a list and,
 * when its text or theme changes, compares the new list with the old one by position and reports
 * the rows that differ. Document text is escaped on its way into the HTML.
 */
#include "design/MarkdownRenderer.h"

#include <QUrl>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "design/Palette.h"

namespace tessarine::design {

namespace {

// Containers nested deeper than this are drawn flat: the text stays, the indentation stops, and
// hostile input cannot build a document too deep for the text layout.
constexpr int maxNesting = 12;

// Replaces the five characters that have a meaning in HTML text or quoted attributes, so the
// result serves in both places. Each input character is looked at once, so the ampersand of an
// entity just written is not escaped again.
QString escaped(const QString& text) {
    QString out;
    // Room for some entities; a longer result just grows the string.
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'&':
                out += QStringLiteral("&amp;");
                break;
            case u'<':
                out += QStringLiteral("&lt;");
                break;
            case u'>':
                out += QStringLiteral("&gt;");
                break;
            case u'"':
                out += QStringLiteral("&quot;");
                break;
            case u'\'':
                out += QStringLiteral("&#39;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Null stands for a node without a literal. The bytes are copied, so the string outlives the tree.
QString literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

// A family name as a quoted CSS value; nothing that could end the value survives.
QString family(const QString& name) {
    // Other characters are dropped, not escaped: Foo's; Font becomes Foos Font. The single quotes
    // around it fit inside the double-quoted style attributes.
    QString clean;
    for (QChar c : name)
        if (c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_')
            clean += c;
    return u'\'' + clean + u'\'';
}

// One decimal and a point whatever the locale, as CSS needs: 14 becomes 14.0px.
QString px(qreal value) {
    return QString::number(value, 'f', 1) + QStringLiteral("px");
}

// Alpha is dropped, so a half transparent red is written as #ff0000; an invalid colour leaves the
// surrounding one in force.
QString colour(const QColor& c) {
    return c.isValid() ? c.name(QColor::HexRgb) : QStringLiteral("inherit");
}

// Extension node types get their numbers when they are registered, so they cannot be case labels;
// their names tell them apart.
QString typeName(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name ? QString::fromLatin1(name) : QString();
}

// Writes the HTML of one tree and serves for one render() call, since out_ is not cleared between
// calls. enter and exit must agree on which tags were written; where that depends on more than the
// node, the two stacks carry the answer from one to the other.
class Writer {
public:
    Writer(const MarkdownTheme& theme) : theme_(theme) {}

    // Takes any node, not only a document: markdownToBlocks passes single top-level blocks, and
    // the iterator then stays within that node and its descendants.
    QString render(cmark_node* document) {
        out_ += QStringLiteral("<div style=\"font-family:%1; font-size:%2; color:%3;\">")
                    .arg(family(theme_.bodyFamily), px(theme_.bodySize), colour(theme_.bodyColor));
        std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(document),
                                                                     &cmark_iter_free);
        cmark_event_type event;
        // A leaf such as text, code or a break gets an enter event but no exit event, which is why
        // enter writes both tags of those.
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter.get());
            if (event == CMARK_EVENT_ENTER)
                enter(node);
            else
                exit(node);
        }
        out_ += QStringLiteral("</div>");
        return out_;
    }

private:
    // The kinds that count towards maxNesting. enter and exit both ask here, so each push on
    // containerDrawn_ has its pop.
    static bool isContainer(cmark_node_type type) {
        return type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST || type == CMARK_NODE_ITEM;
    }

    // Whether a paragraph goes without an element of its own. The answer rests on its ancestors
    // alone, so enter and exit get the same one and the tags stay paired.
    bool inTightList(cmark_node* paragraph) const {
        cmark_node* item = cmark_node_parent(paragraph);
        // The definition has already opened a paragraph for its mark, and the text goes on in that
        // one.
        if (item && cmark_node_get_type(item) == CMARK_NODE_FOOTNOTE_DEFINITION)
            return true;
        if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
            return false;
        // Tightness is kept on the list, two levels above the paragraph.
        cmark_node* list = cmark_node_parent(item);
        return list && cmark_node_get_list_tight(list);
    }

    // Properties the theme leaves unset are left out, so the code keeps the look of the text
    // around it. With only a codeSize of 13 the style is just font-size:13.0px;
    QString codeOpen() const {
        QString style;
        if (!theme_.codeFamily.isEmpty())
            style += QStringLiteral("font-family:%1; ").arg(family(theme_.codeFamily));
        if (theme_.codeSize > 0)
            style += QStringLiteral("font-size:%1; ").arg(px(theme_.codeSize));
        if (theme_.codeColor.isValid())
            style += QStringLiteral("color:%1; ").arg(colour(theme_.codeColor));
        if (theme_.codeBackground.isValid())
            style += QStringLiteral("background-color:%1; ").arg(colour(theme_.codeBackground));
        return style.isEmpty()
                   ? QStringLiteral("<code>")
                   : QStringLiteral("<code style=\"") + style.trimmed() + QStringLiteral("\">");
    }

    // Opens a paragraph and leaves closing it to the caller: exit for paragraphs, headings and
    // footnotes, enter itself for HTML blocks.
    QString paragraphOpen(qreal top, qreal bottom) const {
        return QStringLiteral("<p style=\"margin-top:%1; margin-bottom:%2;%3\">")
            .arg(px(top), px(bottom), lineSpacingStyle());
    }

    // Qt's own property for the space between lines, as TextLineSpacing sets it in editors.
    QString lineSpacingStyle() const {
        if (theme_.lineSpacing <= 0)
            return QString();
        return QStringLiteral(" line-height:%1; -qt-line-height-type:line-distance;")
            .arg(px(theme_.lineSpacing));
    }

    void enter(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (isContainer(type)) {
            // Depth goes on counting past the limit, so containers 1 to 12 are drawn and the 13th
            // is not, while its text still comes through its child nodes. A list and its item
            // count as two, so six lists inside one another use up all twelve. The outcome is
            // pushed even when nothing is drawn, because exit pops for each container.
            const bool drawn = ++depth_ <= maxNesting;
            containerDrawn_.push_back(drawn);
            if (!drawn)
                return;
        }
        switch (type) {
            case CMARK_NODE_DOCUMENT:
                return;
            case CMARK_NODE_PARAGRAPH:
                if (!inTightList(node))
                    out_ += paragraphOpen(0, theme_.paragraphMarginBottom);
                return;
            case CMARK_NODE_HEADING: {
                const int level = cmark_node_get_heading_level(node);
                // Levels 1 to 3 sit at 0 to 2 in the theme; deeper ones look like bold body text.
                // Both branches open one paragraph and one span, so exit can close them without
                // asking for the level.
                if (level >= 1 && level <= 3) {
                    const MarkdownHeadingStyle& h = theme_.headings[size_t(level - 1)];
                    out_ += paragraphOpen(h.marginTop, h.marginBottom);
                    out_ += QStringLiteral(
                                "<span style=\"font-family:%1; font-size:%2; "
                                "font-weight:%3; color:%4;\">")
                                .arg(family(h.family.isEmpty() ? theme_.bodyFamily : h.family),
                                     px(h.size), QString::number(h.weight), colour(h.color));
                } else {
                    out_ += paragraphOpen(0, theme_.paragraphMarginBottom);
                    out_ += QStringLiteral("<span style=\"font-weight:700;\">");
                }
                return;
            }
            // The first cell is the bar and the second holds the text, padded by what the bar
            // leaves of the indent: an indent of 16 with a bar of 3 gives 13.0px. Without a bottom
            // margin of its own the quote takes the paragraph's.
            case CMARK_NODE_BLOCK_QUOTE:
                // Qt's rich text has no side borders: a one-row table draws the bar.
                out_ +=
                    QStringLiteral(
                        "<table cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:%1; "
                        "margin-bottom:%2;\"><tr><td width=\"%3\" style=\"background-color:%4;\">"
                        "</td><td style=\"padding-left:%5;%6 color:%7;\">")
                        .arg(px(theme_.quoteMarginTop),
                             px(theme_.quoteMarginBottom.value_or(theme_.paragraphMarginBottom)),
                             QString::number(qRound(theme_.quoteBarWidth)),
                             colour(theme_.quoteBarColor),
                             px(theme_.quoteIndent - theme_.quoteBarWidth),
                             theme_.quoteItalic ? QStringLiteral(" font-style:italic;") : QString(),
                             colour(theme_.quoteColor));
                return;
            // An ordered list keeps its first number, so one that begins at 3 is drawn from 3.
            // exit asks for the list type again to pick the matching closing tag.
            case CMARK_NODE_LIST:
                // Qt indents each list level by 40 points; half of that reads better here.
                if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
                    out_ += QStringLiteral(
                                "<ol start=\"%1\" style=\"margin-top:0; margin-bottom:%2; "
                                "margin-left:-20px;\">")
                                .arg(cmark_node_get_list_start(node))
                                .arg(px(theme_.paragraphMarginBottom));
                else
                    out_ += QStringLiteral(
                                "<ul style=\"margin-top:0; margin-bottom:%1; margin-left:-20px;\">")
                                .arg(px(theme_.paragraphMarginBottom));
                return;
            case CMARK_NODE_ITEM:
                // The spacing goes on the item itself because the text of a tight list has no
                // paragraph to carry it.
                out_ += theme_.lineSpacing > 0
                            ? QStringLiteral("<li style=\"") + lineSpacingStyle().trimmed() +
                                  QStringLiteral("\">")
                            : QStringLiteral("<li>");
                // A task item has the node type of a plain item and differs only by name. Its box
                // is an ordinary character, ticked or empty, put before the text.
                if (typeName(node) == u"tasklist")
                    out_ += cmark_gfm_extensions_get_tasklist_item_checked(node)
                                ? QStringLiteral("\u2611 ")
                                : QStringLiteral("\u2610 ");
                return;
            case CMARK_NODE_CODE_BLOCK: {
                QString code = literalOf(node);
                // The literal ends with a newline that would show as an empty last line. Only one
                // is cut, so blank lines within the code stay.
                if (code.endsWith(u'\n'))
                    code.chop(1);
                out_ += QStringLiteral("<pre style=\"margin-top:0; margin-bottom:%1;\">%2</pre>")
                            .arg(px(theme_.paragraphMarginBottom), escaped(code));
                return;
            }
            case CMARK_NODE_HTML_BLOCK: {
                // Shown as the text it is, never interpreted.
                QString html = literalOf(node);
                if (html.endsWith(u'\n'))
                    html.chop(1);
                // Line ends would collapse into spaces in a paragraph, so each becomes a break.
                // Escaping comes first, or the breaks would be shown as text.
                out_ += paragraphOpen(0, theme_.paragraphMarginBottom) +
                        escaped(html).replace(u'\n', QStringLiteral("<br/>")) +
                        QStringLiteral("</p>");
                return;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                out_ += QStringLiteral("<hr/>");
                return;
            case CMARK_NODE_TEXT:
                out_ += escaped(literalOf(node));
                return;
            // Tags inside a line are escaped as well, so they appear as they were typed.
            case CMARK_NODE_HTML_INLINE:
                out_ += escaped(literalOf(node));
                return;
            // A plain line end in the source is just a space in flowing text; only a hard break
            // starts a new line.
            case CMARK_NODE_SOFTBREAK:
                out_ += u' ';
                return;
            case CMARK_NODE_LINEBREAK:
                out_ += QStringLiteral("<br/>");
                return;
            case CMARK_NODE_CODE:
                out_ += codeOpen() + escaped(literalOf(node)) + QStringLiteral("</code>");
                return;
            case CMARK_NODE_EMPH:
                out_ += QStringLiteral("<i>");
                return;
            // A span, so that the theme sets both weight and colour.
            case CMARK_NODE_STRONG:
                out_ += QStringLiteral("<span style=\"font-weight:%1; color:%2;\">")
                            .arg(QString::number(theme_.strongWeight), colour(theme_.strongColor));
                return;
            case CMARK_NODE_LINK: {
                const char* raw = cmark_node_get_url(node);
                const QString url = raw ? QString::fromUtf8(raw) : QString();
                // Web and mail addresses become links, and the application's own when the theme
                // allows them. For others no tag is written, yet the link's text still appears
                // through its child nodes.
                const bool safe = isSafeMarkdownLink(url) || (theme_.appLinks && isAppLink(url));
                linkDrawn_.push_back(safe);
                // All three values go into one arg() call, which fills the places in a single
                // pass. In chained calls the %2 of a %2F inside the address would be taken for the
                // second place.
                if (safe)
                    out_ += QStringLiteral("<a href=\"%1\" style=\"color:%2;%3\">")
                                .arg(escaped(url), colour(theme_.linkColor),
                                     theme_.linkUnderline
                                         ? QStringLiteral(" text-decoration:underline;")
                                         : QString());
                return;
            }
            // The mark is plain raised text and does not link to its definition.
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                out_ +=
                    QStringLiteral("<sup>") + escaped(literalOf(node)) + QStringLiteral("</sup>");
                return;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                out_ += paragraphOpen(0, theme_.paragraphMarginBottom) + QStringLiteral("<sup>") +
                        escaped(literalOf(node)) + QStringLiteral("</sup> ");
                return;
            case CMARK_NODE_IMAGE:
                // Its description stands in for it; nothing is loaded.
                return;
            default:
                break;
        }
        out_ += extensionTags(node).first;
        // Anything else (an extension this renderer does not know) shows its children only.
    }

    // The opening and closing tags of the extension blocks and spans this renderer draws.
    std::pair<QString, QString> extensionTags(cmark_node* node) const {
        // Both tags come from one place, so enter and exit cannot drift apart: one takes the
        // first, the other the second. A name not listed gives two empty strings.
        const QString name = typeName(node);
        if (name == u"table")
            return {
                QStringLiteral("<table cellspacing=\"0\" cellpadding=\"6\" border=\"1\" "
                               "style=\"border-color:%1; border-style:solid; margin-bottom:%2;\">")
                    .arg(colour(Palette::hairline()), px(theme_.paragraphMarginBottom)),
                QStringLiteral("</table>")};
        // Header and body rows are written alike; the difference shows in their cells.
        if (name == u"table_row" || name == u"table_header")
            return {QStringLiteral("<tr>"), QStringLiteral("</tr>")};
        if (name == u"table_cell")
            return isHeaderCell(node) ? std::pair{QStringLiteral("<th>"), QStringLiteral("</th>")}
                                      : std::pair{QStringLiteral("<td>"), QStringLiteral("</td>")};
        if (name == u"strikethrough")
            return {QStringLiteral("<s>"), QStringLiteral("</s>")};
        return {};
    }

    // A cell's own type does not tell a heading from a value; the type name of its row does.
    static bool isHeaderCell(cmark_node* cell) {
        cmark_node* row = cmark_node_parent(cell);
        return row && typeName(row) == u"table_header";
    }

    void exit(cmark_node* node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (isContainer(type)) {
            // Pops what enter pushed, and lowers the depth before the early return; otherwise a
            // container left undrawn would make its later siblings count as nested deeper.
            const bool drawn = containerDrawn_.back();
            containerDrawn_.pop_back();
            --depth_;
            if (!drawn)
                return;
        }
        switch (type) {
            case CMARK_NODE_DOCUMENT:
                return;
            case CMARK_NODE_PARAGRAPH:
                if (!inTightList(node))
                    out_ += QStringLiteral("</p>");
                return;
            case CMARK_NODE_FOOTNOTE_DEFINITION:
                out_ += QStringLiteral("</p>");
                return;
            case CMARK_NODE_HEADING:
                // The reverse of the order in which enter opened them.
                out_ += QStringLiteral("</span></p>");
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                out_ += QStringLiteral("</td></tr></table>");
                return;
            case CMARK_NODE_LIST:
                out_ += cmark_node_get_list_type(node) == CMARK_ORDERED_LIST
                            ? QStringLiteral("</ol>")
                            : QStringLiteral("</ul>");
                return;
            case CMARK_NODE_ITEM:
                out_ += QStringLiteral("</li>");
                return;
            case CMARK_NODE_EMPH:
                out_ += QStringLiteral("</i>");
                return;
            case CMARK_NODE_STRONG:
                out_ += QStringLiteral("</span>");
                return;
            case CMARK_NODE_LINK: {
                // Popped for links without a tag too, so the stack stays in step with enter.
                const bool drawn = linkDrawn_.back();
                linkDrawn_.pop_back();
                if (drawn)
                    out_ += QStringLiteral("</a>");
                return;
            }
            case CMARK_NODE_IMAGE:
                return;
            default:
                break;
        }
        out_ += extensionTags(node).second;
    }

    // Held by reference, so the theme must outlive the Writer; the callers here use a Writer
    // within a single expression.
    const MarkdownTheme& theme_;
    QString out_;
    // Open quotes, lists and items, drawn or not; equals the size of containerDrawn_.
    int depth_ = 0;
    // One entry per open container, innermost last: whether its opening tag was written.
    std::vector<bool> containerDrawn_;
    // The same for open links.
    std::vector<bool> linkDrawn_;
};

// The fallback serves for a missing key and for a value that is no colour, such as a misspelt
// name.
QColor colourValue(const QVariantMap& map, const QString& key, const QColor& fallback) {
    const QVariant v = map.value(key);
    if (!v.isValid())
        return fallback;
    const QColor c = v.value<QColor>();
    return c.isValid() ? c : fallback;
}

// A missing key and a value that is no number both give the fallback; 0 is a number and is kept.
qreal number(const QVariantMap& map, const QString& key, qreal fallback) {
    bool ok = false;
    const qreal v = map.value(key).toReal(&ok);
    return ok ? v : fallback;
}

}  // namespace

// Starts from the struct's defaults and replaces what the map gives, key by key. Most colours fall
// back to the Palette, and keys not read here have no effect.
MarkdownTheme MarkdownTheme::fromMap(const QVariantMap& values) {
    MarkdownTheme t;
    t.bodyFamily = values.value(QStringLiteral("bodyFamily"), t.bodyFamily).toString();
    t.bodySize = number(values, QStringLiteral("bodySize"), t.bodySize);
    t.bodyColor = colourValue(values, QStringLiteral("bodyColor"), Palette::inkSoft());
    t.strongWeight = int(number(values, QStringLiteral("strongWeight"), t.strongWeight));
    t.strongColor = colourValue(values, QStringLiteral("strongColor"), Palette::ink());
    // Defaults for h1, h2 and h3 in that order: with no h2Size in the map, i = 1 gives 17.
    const qreal sizes[3] = {22, 17, 15};
    const int weights[3] = {400, 600, 600};
    const qreal tops[3] = {0, 20, 14};
    const qreal bottoms[3] = {10, 8, 4};
    for (int i = 0; i < 3; ++i) {
        const QString p = QStringLiteral("h%1").arg(i + 1);
        MarkdownHeadingStyle& h = t.headings[size_t(i)];
        // Only h1 has a family by default; when h2 or h3 has none, Writer uses the body family.
        h.family = values
                       .value(p + QStringLiteral("Family"),
                              i == 0 ? QStringLiteral("Playfair Display") : QString())
                       .toString();
        h.size = number(values, p + QStringLiteral("Size"), sizes[i]);
        h.weight = int(number(values, p + QStringLiteral("Weight"), weights[i]));
        h.color = colourValue(values, p + QStringLiteral("Color"), Palette::ink());
        h.marginTop = number(values, p + QStringLiteral("Top"), tops[i]);
        h.marginBottom = number(values, p + QStringLiteral("Bottom"), bottoms[i]);
    }
    t.paragraphMarginBottom =
        number(values, QStringLiteral("paragraphBottom"), t.paragraphMarginBottom);
    t.lineSpacing = number(values, QStringLiteral("lineSpacing"), t.lineSpacing);
    t.quoteColor = colourValue(values, QStringLiteral("quoteColor"), Palette::inkMuted());
    t.quoteBarColor = colourValue(values, QStringLiteral("quoteBarColor"), Palette::forest());
    t.quoteIndent = number(values, QStringLiteral("quoteIndent"), t.quoteIndent);
    t.quoteBarWidth = number(values, QStringLiteral("quoteBarWidth"), t.quoteBarWidth);
    t.quoteItalic = values.value(QStringLiteral("quoteItalic"), t.quoteItalic).toBool();
    t.quoteMarginTop = number(values, QStringLiteral("quoteTop"), t.quoteMarginTop);
    // Set only when the map holds a number, so that Writer can tell a given 0 from no value and
    // use the paragraph margin for the latter.
    bool quoteBottomGiven = false;
    const qreal quoteBottom = values.value(QStringLiteral("quoteBottom")).toReal(&quoteBottomGiven);
    if (quoteBottomGiven)
        t.quoteMarginBottom = quoteBottom;
    t.linkColor = colourValue(values, QStringLiteral("linkColor"), Palette::forest());
    t.linkUnderline = values.value(QStringLiteral("linkUnderline"), t.linkUnderline).toBool();
    t.appLinks = values.value(QStringLiteral("appLinks"), t.appLinks).toBool();
    t.codeFamily = values.value(QStringLiteral("codeFamily")).toString();
    t.codeSize = number(values, QStringLiteral("codeSize"), t.codeSize);
    // An invalid colour here means unset, and codeOpen then leaves the property out.
    t.codeColor = colourValue(values, QStringLiteral("codeColor"), QColor());
    t.codeBackground = colourValue(values, QStringLiteral("codeBackground"), QColor());
    return t;
}

// Makes the map entries of one heading level, under the keys fromMap reads: level 2 and size 18
// give h2Size 18, h2Weight 600 and no margins. The family is entered although empty, since a
// missing entry would bring back h1's default family. fromMap reads levels 1 to 3.
QVariantMap markdownHeadingStyle(int level, qreal size) {
    const QString p = QStringLiteral("h%1").arg(level);
    return {{p + QStringLiteral("Family"), QString()},
            {p + QStringLiteral("Size"), size},
            {p + QStringLiteral("Weight"), 600},
            {p + QStringLiteral("Color"), Palette::ink()},
            {p + QStringLiteral("Top"), 0},
            {p + QStringLiteral("Bottom"), 0}};
}

bool isSafeMarkdownLink(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == u"mailto")
        return !parsed.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

namespace {

using Document = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

Document parse(const QString& markdown) {
    // Has to come before the lookup by name, which finds only registered extensions; calling it
    // again does nothing more.
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
        cmark_parser_new(CMARK_OPT_FOOTNOTES), &cmark_parser_free);
    // An extension that is not found is passed over, and its syntax is then read as ordinary text.
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    // Kept in a variable because the parser is given a bare pointer. The length goes with it, so a
    // zero character does not end the text early.
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    // The tree passes to the caller, while the parser is freed on return.
    return Document(cmark_parser_finish(parser.get()), &cmark_node_free);
}

}  // namespace

bool isAppLink(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // Only the scheme counts; host and path are not looked at.
    return parsed.isValid() && parsed.scheme() == u"tessarine";
}

QString markdownToRichText(const QString& markdown, const MarkdownTheme& theme) {
    const Document document = parse(markdown);
    // Without a tree the source itself is shown, escaped but unstyled.
    if (!document)
        return QStringLiteral("<div>") + escaped(markdown) + QStringLiteral("</div>");
    return Writer(theme).render(document.get());
}

// Gives one block per top-level node in document order, so a list or quote is a single block with
// all it contains. Empty text gives no blocks.
QList<MarkdownBlock> markdownToBlocks(const QString& markdown, const MarkdownTheme& theme) {
    QList<MarkdownBlock> blocks;
    if (markdown.isEmpty())
        return blocks;
    const Document document = parse(markdown);
    if (!document)
        return {{MarkdownBlock::Kind::Text,
                 QStringLiteral("<div>") + escaped(markdown) + QStringLiteral("</div>"),
                 {},
                 {}}};
    for (cmark_node* node = cmark_node_first_child(document.get()); node;
         node = cmark_node_next(node)) {
        MarkdownBlock block;
        switch (cmark_node_get_type(node)) {
            // Only code at the top level comes here; code inside a list or quote stays in that
            // block's rich text.
            case CMARK_NODE_CODE_BLOCK: {
                block.kind = MarkdownBlock::Kind::Code;
                block.code = literalOf(node);
                if (block.code.endsWith(u'\n'))
                    block.code.chop(1);
                // The words after the opening fence, such as cpp.
                const char* info = cmark_node_get_fence_info(node);
                block.info = info ? QString::fromUtf8(info).trimmed() : QString();
                break;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                block.kind = MarkdownBlock::Kind::Rule;
                break;
            default:
                // A new Writer each time because its output only grows. Each block is wrapped in
                // its own styled div and so needs nothing from its neighbours.
                block.richText = Writer(theme).render(node);
                break;
        }
        blocks.append(std::move(block));
    }
    return blocks;
}

void MarkdownBlocksModel::setMarkdown(const QString& markdown) {
    // Setting the same text again neither parses nor signals.
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    update();
    emit markdownChanged();
}

void MarkdownBlocksModel::setTheme(const QVariantMap& theme) {
    if (theme == themeMap_)
        return;
    themeMap_ = theme;
    // Must precede update(), which renders with theme_; the map is kept to compare the next one
    // with.
    theme_ = MarkdownTheme::fromMap(theme);
    update();
    emit themeChanged();
}

// Matches old and new blocks by position. Going from 3 blocks to 5 changes those of rows 0 to 2
// that differ and inserts rows 3 and 4; going back removes those two. A block added at the front
// therefore shifts the content of the rows after it, and they are reported as changed.
void MarkdownBlocksModel::update() {
    const QList<MarkdownBlock> next = markdownToBlocks(markdown_, theme_);
    const qsizetype before = blocks_.size();
    const qsizetype common = std::min(next.size(), blocks_.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (blocks_[i] == next[i])
            continue;
        // Stored before the signal, since views read the row again in answer to it.
        blocks_[i] = next[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (next.size() > blocks_.size()) {
        // The list still has its old length here, which is the index of the first new row; it may
        // grow only between the begin and end calls.
        beginInsertRows({}, int(blocks_.size()), int(next.size() - 1));
        blocks_.append(next.mid(blocks_.size()));
        endInsertRows();
    } else if (next.size() < blocks_.size()) {
        // The first row to go is the new length, the last one the old length less one.
        beginRemoveRows({}, int(next.size()), int(blocks_.size() - 1));
        blocks_.resize(next.size());
        endRemoveRows();
    }
    if (blocks_.size() != before)
        emit countChanged();
}

// A flat list: a valid parent is a row, and rows have no children.
int MarkdownBlocksModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(blocks_.size());
}

QVariant MarkdownBlocksModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, rows past the end and indexes of other models, so at() below
    // stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MarkdownBlock& block = blocks_.at(index.row());
    switch (role) {
        case KindRole:
            // Kinds go out as words, so delegates compare strings and need no enum.
            return block.kind == MarkdownBlock::Kind::Code   ? QStringLiteral("code")
                   : block.kind == MarkdownBlock::Kind::Rule ? QStringLiteral("rule")
                                                             : QStringLiteral("text");
        case RichTextRole:
            return block.richText;
        case CodeRole:
            return block.code;
        case InfoRole:
            return block.info;
        default:
            return {};
    }
}

QHash<int, QByteArray> MarkdownBlocksModel::roleNames() const {
    return {{KindRole, "kind"}, {RichTextRole, "richText"}, {CodeRole, "code"}, {InfoRole, "info"}};
}

}  // namespace tessarine::design

#include "moc_MarkdownRenderer.cpp"
