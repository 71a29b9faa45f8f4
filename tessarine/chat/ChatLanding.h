#pragma once

// The texts of the chat page that depend on how the chat was entered, and the relative dates
// of its conversation rows. Pure functions of their inputs; the page binds to them.

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

#include "chat/ChatStore.h"

namespace tessarine {

namespace ChatLandingTexts {

struct Suggestion {
    QString prompt;  // also its identity
    QString icon;
    bool operator==(const Suggestion&) const = default;
};

QString headline(const std::optional<ChatEntryIntent>& intent);
// Nothing for the plain chat.
std::optional<QString> introduction(const std::optional<ChatEntryIntent>& intent);
QList<Suggestion> suggestions(const std::optional<ChatEntryIntent>& intent);
QString placeholder(const std::optional<ChatEntryIntent>& intent);

// "2 hr. ago", "3 days ago", "in 5 min.": the largest whole unit between the two moments, in
// the locale's abbreviated words (ICU's relative-date formatter).
QString relativeDate(const QDateTime& date, const QDateTime& now,
                     const QLocale& locale = QLocale());

}  // namespace ChatLandingTexts

// The same for QML, from the store's intent properties: `ChatLanding.headline(kind, titles)`.
class ChatLanding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString headline(const QString& intentKind, const QStringList& titles) const;
    Q_INVOKABLE QString introduction(const QString& intentKind, const QStringList& titles) const;
    // Each {prompt, icon}.
    Q_INVOKABLE QVariantList suggestions(const QString& intentKind,
                                         const QStringList& titles) const;
    Q_INVOKABLE QString placeholder(const QString& intentKind, const QStringList& titles) const;
    Q_INVOKABLE QString relativeDate(const QDateTime& date) const;
};

}  // namespace tessarine
