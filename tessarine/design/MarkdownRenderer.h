#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

namespace tessarine::design {

// How one heading level looks: an empty family keeps the body's.
struct MarkdownHeadingStyle {
    QString family;
    qreal size = 15;
    int weight = 600;
    QColor color;
    qreal marginTop = 0;
    qreal marginBottom = 0;
};

// The look of rendered Markdown; every page that shows Markdown names its own. Sizes and margins
// are in points (pixels of the text item).
struct MarkdownTheme {
    QString bodyFamily = QStringLiteral("Source Sans 3");
    qreal bodySize = 15;
    QColor bodyColor;
    int strongWeight = 600;
    QColor strongColor;
    // Levels 1 to 3; deeper headings are bold body text.
    std::array<MarkdownHeadingStyle, 3> headings;
    qreal paragraphMarginBottom = 8;
    // Extra points between the lines of every paragraph, heading and list item; 0 keeps the
    // font's own line height.
    qreal lineSpacing = 0;
    QColor quoteColor;
    QColor quoteBarColor;
    qreal quoteBarWidth = 3;
    qreal quoteIndent = 12;  // from the leading edge to the quote's text, bar included
    bool quoteItalic = true;
    // Around a quote, outside its bar; none below keeps a paragraph's space.
    qreal quoteMarginTop = 0;
    std::optional<qreal> quoteMarginBottom;
    QColor linkColor;
    bool linkUnderline = false;
    // Links of the application's own scheme ("tessarine://…") are kept as links too; the view
    // that shows them routes them inside the application.
    bool appLinks = false;
    // Inline code; an empty family and no size keep the text item's monospace default.
    QString codeFamily;
    qreal codeSize = 0;
    QColor codeColor;
    QColor codeBackground;

    // The palette's defaults (body ink soft, strong and headings ink, quotes ink muted on a
    // forest bar) with the given keys replaced: "bodyFamily", "bodySize", "bodyColor",
    // "strongWeight", "strongColor", "h1Family", "h1Size", "h1Weight", "h1Color", "h1Top",
    // "h1Bottom" (and h2, h3), "paragraphBottom", "lineSpacing", "quoteColor", "quoteBarColor",
    // "quoteBarWidth", "quoteIndent", "quoteItalic", "quoteTop", "quoteBottom", "linkColor",
    // "linkUnderline", "appLinks", "codeFamily", "codeSize", "codeColor", "codeBackground".
    static MarkdownTheme fromMap(const QVariantMap& values);
};

// The theme keys of a heading level (1 to 3) that pages build their Markdown headings with: the
// body's family, the given size, semibold, in ink, and no margins of its own. Merge the entries
// into a theme map.
QVariantMap markdownHeadingStyle(int level, qreal size);

// Markdown from outside (the backend's notes, a model's answer, the user's own text) as the rich
// text of Qt's text items, in the theme. It is safe by construction: raw HTML is shown as text,
// images as their description (nothing is ever fetched), and links only to http, https and
// mailto addresses; everything else of the input reaches the output only as escaped text.
// Nesting deeper than a dozen blocks is flattened. GitHub's tables, strike-through, bare
// links, task lists and footnotes are understood.
QString markdownToRichText(const QString& markdown, const MarkdownTheme& theme);

// Whether a link of rendered Markdown may be opened.
bool isSafeMarkdownLink(const QString& url);
// A link of the application's own scheme, "tessarine".
bool isAppLink(const QString& url);

// The same Markdown as one element per top-level block, for views that draw blocks apart (a
// code block that scrolls sideways, a rule) and rebuild only the blocks that changed: every
// other block is rich text as above.
struct MarkdownBlock {
    enum class Kind { Text, Code, Rule };
    Kind kind = Kind::Text;
    QString richText;  // of a text block
    QString code;      // the literal of a code block, without its last line break
    QString info;      // a code block's info string (its language)
    bool operator==(const MarkdownBlock&) const = default;
};
QList<MarkdownBlock> markdownToBlocks(const QString& markdown, const MarkdownTheme& theme);

// The blocks of one text for a view. Setting `markdown` renders it again and changes only the
// rows whose block changed, so while a text grows its earlier blocks keep their items, their
// selection and their layout.
class MarkdownBlocksModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    Q_PROPERTY(QVariantMap theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, RichTextRole, CodeRole, InfoRole };

    using QAbstractListModel::QAbstractListModel;

    const QString& markdown() const { return markdown_; }
    void setMarkdown(const QString& markdown);
    const QVariantMap& theme() const { return themeMap_; }
    void setTheme(const QVariantMap& theme);
    const QList<MarkdownBlock>& blocks() const { return blocks_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void markdownChanged();
    void themeChanged();
    void countChanged();

private:
    void update();

    QString markdown_;
    QVariantMap themeMap_;
    MarkdownTheme theme_ = MarkdownTheme::fromMap({});
    QList<MarkdownBlock> blocks_;
};

// For QML: `text: Markdown.richText(source, { h1Size: 22 })`.
class MarkdownSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Markdown)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString richText(const QString& markdown, const QVariantMap& theme) const {
        return markdownToRichText(markdown, MarkdownTheme::fromMap(theme));
    }
    Q_INVOKABLE bool isSafeLink(const QString& url) const { return isSafeMarkdownLink(url); }
    Q_INVOKABLE QVariantMap headingStyle(int level, qreal size) const {
        return markdownHeadingStyle(level, size);
    }
};

}  // namespace tessarine::design
