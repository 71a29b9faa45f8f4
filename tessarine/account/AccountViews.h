#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tessarine {

// What the account views need of C++: screen views for analytics, the locale's
// forms of dates and counts, and where the resume file picker opens.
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
    // Where the resume picker opens: the user's documents folder, or home without one.
    Q_INVOKABLE QUrl documentsFolder() const;
};

}  // namespace tessarine
