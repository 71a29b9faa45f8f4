/*
 * Parses Markdown with cmark-gfm and turns each direct child of the document node into one
 * MarkdownBlock. topLevel() picks the kind; inlines(), blockHtml() and their helpers recurse
 * through the node tree to build the rich text. ChatRichTextModel keeps the resulting list and, on
 * a new text, compares it with the previous one row by row, so that rows with an equal block emit
 * nothing.
 */
#include "chat/ChatMarkdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "design/Palette.h"

namespace tessarine {

namespace {

using design::Palette;

// A null string gives an empty QString, so the results of cmark's getters can be passed in
// unchecked.
QString text(const char* utf8) {
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

QString escaped(const char* utf8) {
    return text(utf8).toHtmlEscaped();
}

// Extension nodes get their type numbers when the extensions register, so those are no constants
// that a switch could name. Their type string is compared instead.
bool isType(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

// The theme of inline elements; the surrounding text takes its face, size and colour from the
// element that shows it.
struct InlineStyle {
    QString link;
    QString code;
    QString strong;
};

// Built on the first call and kept for the life of the process, so the palette's colours are read
// once.
const InlineStyle& inlineStyle() {
    static const InlineStyle style{
        QStringLiteral("color:%1; text-decoration:underline").arg(Palette::forest().name()),
        QStringLiteral("font-family:monospace; font-size:13px; color:%1; background-color:%2")
            .arg(Palette::ink().name(), Palette::sand().name()),
        QStringLiteral("font-weight:600; color:%1").arg(Palette::ink().name())};
    return style;
}

// Declared ahead because inlineNode() and inlines() call each other, one round for each level of
// nesting.
QString inlines(cmark_node* parent);

QString inlineNode(cmark_node* node) {
    const InlineStyle& style = inlineStyle();
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            return escaped(cmark_node_get_literal(node));
        case CMARK_NODE_SOFTBREAK:
            // A line end inside a paragraph is only white space; without the blank, the words on
            // its two sides would run together.
            return QStringLiteral(" ");
        case CMARK_NODE_LINEBREAK:
            return QStringLiteral("<br/>");
        case CMARK_NODE_CODE:
            return QStringLiteral("<span style=\"") + style.code + QStringLiteral("\">") +
                   escaped(cmark_node_get_literal(node)) + QStringLiteral("</span>");
        case CMARK_NODE_HTML_INLINE:
            // Markup the model wrote stays what it is: text.
            return escaped(cmark_node_get_literal(node));
        case CMARK_NODE_EMPH:
            return QStringLiteral("<i>") + inlines(node) + QStringLiteral("</i>");
        case CMARK_NODE_STRONG:
            return QStringLiteral("<span style=\"") + style.strong + QStringLiteral("\">") +
                   inlines(node) + QStringLiteral("</span>");
        case CMARK_NODE_LINK: {
            const QString url = text(cmark_node_get_url(node));
            // A link with an empty address, as in `[notes]()`, keeps its words but is not an
            // anchor.
            if (url.isEmpty())
                return inlines(node);
            // Escaping covers the double quote too, so an address cannot end the href attribute:
            // `a"b` becomes `a&quot;b`. The pieces are joined with + because arg() would take the
            // `%20` of an address for a place marker.
            return QStringLiteral("<a href=\"") + url.toHtmlEscaped() + QStringLiteral("\" style=\"") +
                   style.link + QStringLiteral("\">") + inlines(node) + QStringLiteral("</a>");
        }
        case CMARK_NODE_IMAGE:
            // Never fetched: the description stands in for the picture.
            return inlines(node);
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            return QStringLiteral("<sup>") + escaped(cmark_node_get_literal(node)) +
                   QStringLiteral("</sup>");
        default:
            // Strikethrough comes from an extension and so is known by name. A node of another
            // type loses its own markup but keeps the text of its children.
            if (isType(node, "strikethrough"))
                return QStringLiteral("<s>") + inlines(node) + QStringLiteral("</s>");
            return inlines(node);
    }
}

QString inlines(cmark_node* parent) {
    QString out;
    for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child))
        out += inlineNode(child);
    return out;
}

// Drops every trailing line break, then escapes, then turns the remaining breaks into tags.
// Escaping after the replacement would show the tags as text. Example: `a<b\nc\n\n` gives
// `a&lt;b<br/>c`.
QString literalLines(const char* utf8) {
    QString literal = text(utf8);
    while (literal.endsWith(u'\n'))
        literal.chop(1);
    return literal.toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>"));
}

// `tight` makes a paragraph give only its inline text, without its own <p>. Declared ahead because
// childrenHtml() and itemHtml() lead back here.
QString blockHtml(cmark_node* node, bool tight = false);

QString childrenHtml(cmark_node* parent, bool tight = false) {
    QString out;
    for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child))
        out += blockHtml(child, tight);
    return out;
}

QString tableHtml(cmark_node* table) {
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    QString out = QStringLiteral(
                      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
                      "style=\"border-collapse:collapse; border-color:%1\">")
                      .arg(Palette::hairline().name());
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
        out += QStringLiteral("<tr>");
        uint16_t column = 0;
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
            // The array has one entry per column, so the bound is checked before the read. A cell
            // past it, or one in a column marked neither centred nor right, gets no align
            // attribute.
            const char a = alignments && column < columns ? char(alignments[column]) : 0;
            const QString align = a == 'c'   ? QStringLiteral(" align=\"center\"")
                                  : a == 'r' ? QStringLiteral(" align=\"right\"")
                                             : QString();
            const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
            out += u'<' + tag + align + u'>' + inlines(cell) + QStringLiteral("</") + tag + u'>';
            ++column;
        }
        out += QStringLiteral("</tr>");
    }
    return out + QStringLiteral("</table>");
}

QString itemHtml(cmark_node* item, bool tight) {
    QString prefix;
    // A task item is still a CMARK_NODE_ITEM and reaches this function as such; only its type
    // string differs. The ticked or empty box goes in as a character before the content.
    if (isType(item, "tasklist"))
        prefix = cmark_gfm_extensions_get_tasklist_item_checked(item) ? QStringLiteral("\u2611 ")
                                                                      : QStringLiteral("\u2610 ");
    return QStringLiteral("<li>") + prefix + childrenHtml(item, tight) + QStringLiteral("</li>");
}

QString blockHtml(cmark_node* node, bool tight) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            return tight ? inlines(node) : QStringLiteral("<p>") + inlines(node) + QStringLiteral("</p>");
        case CMARK_NODE_HEADING:
            // Headings inside quotes or list items all become the same bold paragraph. The level
            // survives only for a heading that topLevel() sees.
            return QStringLiteral("<p><b>") + inlines(node) + QStringLiteral("</b></p>");
        case CMARK_NODE_LIST: {
            // Tightness belongs to each list, so a nested list uses its own and not the value its
            // parent item was given.
            const bool itemsTight = cmark_node_get_list_tight(node);
            QString items;
            for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item))
                items += itemHtml(item, itemsTight);
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                // Keeps the number the text begins with: a list that starts at `3.` gives `<ol
                // start="3">`.
                return QStringLiteral("<ol start=\"%1\">").arg(cmark_node_get_list_start(node)) +
                       items + QStringLiteral("</ol>");
            }
            return QStringLiteral("<ul>") + items + QStringLiteral("</ul>");
        }
        case CMARK_NODE_ITEM:
            return itemHtml(node, tight);
        case CMARK_NODE_CODE_BLOCK:
            return QStringLiteral("<pre>") + literalLines(cmark_node_get_literal(node)) +
                   QStringLiteral("</pre>");
        case CMARK_NODE_HTML_BLOCK:
            return QStringLiteral("<p>") + literalLines(cmark_node_get_literal(node)) +
                   QStringLiteral("</p>");
        case CMARK_NODE_BLOCK_QUOTE:
            return QStringLiteral("<blockquote>") + childrenHtml(node) +
                   QStringLiteral("</blockquote>");
        case CMARK_NODE_THEMATIC_BREAK:
            return QStringLiteral("<hr/>");
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            // The children are rendered tight because they already stand inside this <p>; a loose
            // paragraph would put a second one within it.
            return QStringLiteral("<p><sup>") + escaped(cmark_node_get_literal(node)) +
                   QStringLiteral("</sup> ") + childrenHtml(node, true) + QStringLiteral("</p>");
        default:
            if (isType(node, "table"))
                return tableHtml(node);
            return childrenHtml(node, tight);
    }
}

// The outermost tag is left out where the kind already tells it: paragraphs and headings carry
// bare inline text, and a quote carries its children without <blockquote>. A list goes through
// blockHtml() because its <ul> or <ol start> holds what the kind does not.
MarkdownBlock topLevel(cmark_node* node) {
    using Kind = MarkdownBlock::Kind;
    MarkdownBlock block;
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            block.html = inlines(node);
            break;
        case CMARK_NODE_HEADING:
            block.kind = Kind::Heading;
            block.level = cmark_node_get_heading_level(node);
            block.html = inlines(node);
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            block.kind = Kind::Quote;
            block.html = childrenHtml(node);
            break;
        case CMARK_NODE_LIST:
            block.kind = Kind::List;
            block.html = blockHtml(node);
            break;
        case CMARK_NODE_CODE_BLOCK: {
            block.kind = Kind::Code;
            // Plain text, not escaped, unlike the html field. It must not be shown as rich text.
            block.code = text(cmark_node_get_literal(node));
            // One line break goes, not all as in literalLines(), so blank lines at the end of the
            // code remain: `x\n\n` gives `x\n`.
            if (block.code.endsWith(u'\n'))
                block.code.chop(1);
            block.info = text(cmark_node_get_fence_info(node)).trimmed();
            break;
        }
        case CMARK_NODE_HTML_BLOCK:
            block.html = literalLines(cmark_node_get_literal(node));
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            block.kind = Kind::Rule;
            break;
        default:
            if (isType(node, "table")) {
                block.kind = Kind::Table;
                block.html = tableHtml(node);
            } else {
                // Footnote definitions come this way: finished HTML under the default kind,
                // Paragraph.
                block.html = blockHtml(node);
            }
            break;
    }
    return block;
}

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
// Freeing the document node frees the whole tree, so the nodes met while walking it are never
// freed one by one. The blocks hold QString copies of their text and outlive it.
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};

}  // namespace

// These names are what KindRole gives to the view, so a delegate that picks its element by kind
// depends on their spelling.
QString toString(MarkdownBlock::Kind kind) {
    switch (kind) {
        case MarkdownBlock::Kind::Paragraph:
            return QStringLiteral("paragraph");
        case MarkdownBlock::Kind::Heading:
            return QStringLiteral("heading");
        case MarkdownBlock::Kind::Quote:
            return QStringLiteral("quote");
        case MarkdownBlock::Kind::List:
            return QStringLiteral("list");
        case MarkdownBlock::Kind::Code:
            return QStringLiteral("code");
        case MarkdownBlock::Kind::Table:
            return QStringLiteral("table");
        case MarkdownBlock::Kind::Rule:
            return QStringLiteral("rule");
    }
    return {};
}

QList<MarkdownBlock> renderMarkdown(const QString& markdown) {
    static std::once_flag registered;
    // Registration is global to the process and has to come before the lookup below, which finds
    // no extension until then. call_once makes concurrent first calls wait for it.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    if (markdown.isEmpty())
        return {};
    // Footnotes are a parser option in cmark-gfm, not an extension, which is why they are missing
    // from the list of names below. Invalid UTF-8 is replaced with U+FFFD.
    const int options = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_FOOTNOTES;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    // The length is in bytes and so comes from the UTF-8 array, not from the QString: `é` is one
    // character there but two bytes here.
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    QList<MarkdownBlock> blocks;
    for (cmark_node* node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node))
        blocks.append(topLevel(node));
    return blocks;
}

void ChatRichTextModel::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    const QList<MarkdownBlock> next = renderMarkdown(text_);
    const qsizetype before = blocks_.size();
    // Rows are compared by position. Going from blocks A, B to A, B2, C leaves row 0 alone,
    // reports row 1 as changed and inserts row 2. A block put in at the top therefore changes each
    // later row whose content differs from what stood there.
    const qsizetype common = std::min(next.size(), blocks_.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (blocks_[i] == next[i])
            continue;
        blocks_[i] = next[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (next.size() > blocks_.size()) {
        // The range is inclusive and announced before the list grows: from 2 blocks to 4 it is
        // rows 2 to 3.
        beginInsertRows({}, int(blocks_.size()), int(next.size() - 1));
        blocks_.append(next.mid(blocks_.size()));
        endInsertRows();
    } else if (next.size() < blocks_.size()) {
        // Only the tail is removed, since the rows before it were already overwritten above: from
        // 4 blocks to 1 it is rows 1 to 3.
        beginRemoveRows({}, int(next.size()), int(blocks_.size() - 1));
        blocks_.resize(next.size());
        endRemoveRows();
    }
    // Both property signals wait until the rows are final, so a handler that reads the count or
    // the blocks sees the new state.
    if (blocks_.size() != before)
        emit countChanged();
    emit textChanged();
}

int ChatRichTextModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a row has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(blocks_.size());
}

QVariant ChatRichTextModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, those of another model and rows out of range, so at() below
    // stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MarkdownBlock& block = blocks_.at(index.row());
    switch (role) {
        case KindRole:
            return toString(block.kind);
        case LevelRole:
            return block.level;
        case HtmlRole:
            return block.html;
        case CodeRole:
            return block.code;
        case InfoRole:
            return block.info;
        default:
            return {};
    }
}

QHash<int, QByteArray> ChatRichTextModel::roleNames() const {
    return {{KindRole, "kind"}, {LevelRole, "level"}, {HtmlRole, "html"}, {CodeRole, "code"},
            {InfoRole, "info"}};
}

}  // namespace tessarine
