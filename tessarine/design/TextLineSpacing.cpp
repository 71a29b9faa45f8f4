#include "design/TextLineSpacing.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tessarine::design {

namespace {

bool hasSpacing(const QTextBlockFormat& format, qreal spacing) {
    return format.lineHeightType() == QTextBlockFormat::LineDistanceHeight &&
           qFuzzyCompare(format.lineHeight() + 1, spacing + 1);
}

}  // namespace

void TextLineSpacing::setDocument(QQuickTextDocument* document) {
    if (document_ == document)
        return;
    QObject::disconnect(changes_);
    document_ = document;
    if (document_ && document_->textDocument()) {
        changes_ =
            connect(document_->textDocument(), &QTextDocument::contentsChange, this,
                    [this](int position, int, int added) { apply(position, position + added); });
    }
    apply(0, -1);
    emit documentChanged();
}

void TextLineSpacing::setSpacing(qreal spacing) {
    if (qFuzzyCompare(spacing_ + 1, spacing + 1))
        return;
    spacing_ = spacing;
    apply(0, -1);
    emit spacingChanged();
}

bool TextLineSpacing::isSpaced(const QTextDocument& document, qreal spacing) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!hasSpacing(block.blockFormat(), spacing))
            return false;
    }
    return true;
}

// Sets the spacing of the paragraphs from `from` to `to` (-1: to the end) that lack it. Part of
// the edit that caused it, so that an undo never takes the spacing away on its own; a document
// just loaded has nothing to undo and keeps it that way.
void TextLineSpacing::apply(int from, int to) {
    QTextDocument* document = document_ ? document_->textDocument() : nullptr;
    if (!document || applying_)
        return;
    QTextBlock block = document->findBlock(from);
    const QTextBlock last = to < 0 ? document->lastBlock() : document->findBlock(to);
    if (!block.isValid())
        return;
    const bool fresh = !document->isUndoAvailable();
    applying_ = true;
    QTextCursor cursor(document);
    bool editing = false;
    for (; block.isValid(); block = block.next()) {
        if (!hasSpacing(block.blockFormat(), spacing_)) {
            if (!editing) {
                cursor.joinPreviousEditBlock();
                editing = true;
            }
            QTextBlockFormat format = block.blockFormat();
            format.setLineHeight(spacing_, QTextBlockFormat::LineDistanceHeight);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        if (block == last)
            break;
    }
    if (editing)
        cursor.endEditBlock();
    if (editing && fresh)
        document->clearUndoRedoStacks();
    applying_ = false;
}

}  // namespace tessarine::design

#include "moc_TextLineSpacing.cpp"
