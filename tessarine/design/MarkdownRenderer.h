#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>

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
    QColor quoteColor;
    QColor quoteBarColor;
    qreal quoteBarWidth = 3;
    qreal quoteIndent = 12;  // from the leading edge to the quote's text, bar included
    QColor linkColor;
    QColor codeBackground;

    // The palette's defaults (body ink soft, strong and headings ink, quotes ink muted on a
    // forest bar) with the given keys replaced: "bodyFamily", "bodySize", "bodyColor",
    // "strongWeight", "strongColor", "h1Family", "h1Size", "h1Weight", "h1Color", "h1Top",
    // "h1Bottom" (and h2, h3), "paragraphBottom", "quoteColor", "quoteBarColor", "quoteIndent",
    // "linkColor".
    static MarkdownTheme fromMap(const QVariantMap& values);
};

// Markdown from outside (the backend's notes, a model's answer, the user's own text) as the rich
// text of Qt's text items, in the theme. It is safe by construction: raw HTML is shown as text,
// images as their description (nothing is ever fetched), and links only to http, https and
// mailto addresses; everything else of the input reaches the output only as escaped text.
// Nesting deeper than a dozen blocks is flattened. GitHub's tables, strike-through and bare
// links are understood.
QString markdownToRichText(const QString& markdown, const MarkdownTheme& theme);

// Whether a link of rendered Markdown may be opened.
bool isSafeMarkdownLink(const QString& url);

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
};

}  // namespace tessarine::design
