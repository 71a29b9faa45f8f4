#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QJSValue>
#include <QObject>
#include <QString>

namespace tessarine {

// What the account views need of C++: screen views for analytics, the locale's
// forms of dates and counts, and the resume file picker.
class AccountViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void screen(const QString& name) const;
    // The locale's abbreviated date without a time ("Jan 5, 2025" in US English).
    Q_INVOKABLE QString abbreviatedDate(const QDateTime& date) const;
    // A whole number with the locale's grouping separators ("12,345").
    Q_INVOKABLE QString groupedNumber(qint64 value) const;
    // Each word capitalised ("completed" shows as "Completed").
    Q_INVOKABLE QString capitalized(const QString& text) const;
    // One file, PDF, plain text, DOCX or Markdown; `done` gets its URL, nothing on cancel.
    Q_INVOKABLE void pickResumeFile(const QJSValue& done) const;
};

}  // namespace tessarine
