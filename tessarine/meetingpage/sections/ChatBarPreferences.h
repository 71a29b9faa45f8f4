#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tessarine {

// What the meeting's ask bar keeps and decides outside its view: whether it lists its suggested
// questions (one preference for the whole application, kept across launches) and the send rule.
class ChatBarPreferences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showSuggestions READ showSuggestions WRITE setShowSuggestions NOTIFY
                   showSuggestionsChanged)

public:
    inline static const QString showSuggestionsKey =
        QStringLiteral("MeetingChatBar.showSuggestions");

    explicit ChatBarPreferences(QObject* parent = nullptr);
    bool showSuggestions() const;
    void setShowSuggestions(bool show);

    // The draft trimmed of white space and line breaks at both ends.
    Q_INVOKABLE static QString question(const QString& draft) { return draft.trimmed(); }
    Q_INVOKABLE static bool canSend(const QString& draft) { return !draft.trimmed().isEmpty(); }

signals:
    void showSuggestionsChanged();
};

}  // namespace tessarine
