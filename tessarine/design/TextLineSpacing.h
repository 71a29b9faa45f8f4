#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

class QQuickTextDocument;
class QTextDocument;

namespace tessarine::design {

// Extra space between the lines of an editor's text, which TextEdit itself cannot set: every
// paragraph of the document gets it, also those typed, pasted or loaded later. Used as
// `TextLineSpacing { document: editor.textDocument; spacing: 2 }`.
class TextLineSpacing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    using QObject::QObject;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

    // Whether every paragraph of `document` has `spacing` points between its lines.
    static bool isSpaced(const QTextDocument& document, qreal spacing);

signals:
    void documentChanged();
    void spacingChanged();

private:
    void apply(int from, int to);

    QPointer<QQuickTextDocument> document_;
    QMetaObject::Connection changes_;
    qreal spacing_ = 0;
    bool applying_ = false;
};

}  // namespace tessarine::design
