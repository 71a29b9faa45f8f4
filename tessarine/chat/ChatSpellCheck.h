#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>

#include <memory>

class QSyntaxHighlighter;

namespace tessarine {

// Spelling against the system's Hunspell dictionary of the user's language (falling back to
// American English); without a dictionary every word counts as spelled right.
class SpellChecker {
public:
    // The dictionary of `localeName` ("de_DE") under the system's dictionary folders, else
    // en_US; none when neither is installed.
    static std::shared_ptr<SpellChecker> forLocale(const QString& localeName);
    ~SpellChecker();

    bool isCorrect(const QString& word) const;

private:
    SpellChecker() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Underlines the misspelled words of a text field as the user types (continuous spell
// checking). QML: `SpellHighlighter { document: field.textDocument }`.
class SpellHighlighter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(bool available READ available CONSTANT)

public:
    explicit SpellHighlighter(QObject* parent = nullptr);
    ~SpellHighlighter() override;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    bool available() const { return checker_ != nullptr; }

signals:
    void documentChanged();

private:
    QPointer<QQuickTextDocument> document_;
    std::shared_ptr<SpellChecker> checker_;
    QPointer<QSyntaxHighlighter> highlighter_;
};

}  // namespace tessarine
