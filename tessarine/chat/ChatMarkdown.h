#pragma once

// Coach-written Markdown (CommonMark with the table, strikethrough, autolink, task-list and
// footnote extensions) turned into the few kinds of element the chat draws, each top-level
// block one element. Inline text becomes Qt rich text with the chat's theme. What the model
// writes is never trusted as markup: raw HTML stays visible text, images show their alt text
// (nothing is ever fetched), and every text and address is escaped.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessarine {

struct MarkdownBlock {
    enum class Kind { Paragraph, Heading, Quote, List, Code, Table, Rule };
    Kind kind = Kind::Paragraph;
    int level = 0;  // headings: 1 to 6
    QString html;   // rich text of every kind but code and rule
    QString code;   // the literal text of a code block, without its last line break
    QString info;   // a code block's info string (its language)

    bool operator==(const MarkdownBlock&) const = default;
};

QString toString(MarkdownBlock::Kind kind);

// The elements of `markdown`, in order. An empty text gives none.
QList<MarkdownBlock> renderMarkdown(const QString& markdown);

// The elements of one text for a view: setting `text` parses it again and changes only the rows
// whose element changed, so a streaming answer keeps its earlier blocks, their selection and
// their layout while the last one grows.
class ChatRichTextModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, LevelRole, HtmlRole, CodeRole, InfoRole };

    using QAbstractListModel::QAbstractListModel;

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QList<MarkdownBlock>& blocks() const { return blocks_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void textChanged();
    void countChanged();

private:
    QString text_;
    QList<MarkdownBlock> blocks_;
};

}  // namespace tessarine
