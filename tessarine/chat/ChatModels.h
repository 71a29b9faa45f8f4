#pragma once

// The chat store's lists as the views see them, keyed by id. Messages and each message's blocks
// change row by row: a streamed piece of text changes one block's row and never resets a model,
// so the delegates, their text selection and the spinner below an answer live on.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <vector>

#include "chat/ChatMeetingRecordings.h"
#include "chat/ChatRecords.h"

namespace tessarine {

// The user-facing text of a tool call: its name split at "_" with the pieces capitalised
// ("list_jobs" → "List Jobs"), in the line of its status ("Calling List Jobs").
QString toolDisplayName(const QString& name);
QString toolStatusLine(const ToolUseBlock& tool);

class ChatMessageListModel;

class ChatBlockListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per message")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        BlockIdRole = Qt::UserRole + 1,
        KindRole,
        TextRole,
        HeadingRole,
        HasHeadingRole,
        ToolStatusRole,
        ToolStatusLineRole,
        ItemsRole,
        SnapshotRole,
    };

    ChatBlockListModel(ChatMessage* message, const ChatMessageListModel* owner,
                       QObject* parent = nullptr)
        : QAbstractListModel(parent), message_(message), owner_(owner) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    friend class ChatMessageListModel;
    // The items of a meetings block; each cited meeting whose recording is on this computer
    // carries "recordingUrl". What it gave is kept by row, so that a change of the archive
    // redraws only the blocks whose players come or go.
    QVariantList meetingItems(int row, const QList<MeetingRef>& refs) const;
    void recordingsChanged();

    ChatMessage* message_;
    const ChatMessageListModel* owner_;
    mutable QHash<int, QStringList> shownRecordings_;
};

class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ChatStore")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        RoleRole,
        IsStreamingRole,
        BlocksRole,
        BlockCountRole,
        UserTextRole,
    };

    using QAbstractListModel::QAbstractListModel;
    ~ChatMessageListModel() override;

    QList<ChatMessage> messages() const;
    const ChatMessage& at(qsizetype row) const { return entries_[size_t(row)]->message; }
    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    // The row of the message with that id, or -1.
    qsizetype indexOf(const QUuid& id) const;
    ChatBlockListModel* blocksAt(qsizetype row) const { return entries_[size_t(row)]->blocks; }

    // Whole-list changes (a history load, a new conversation).
    void setMessages(const QList<ChatMessage>& messages);
    void append(const QList<ChatMessage>& messages);
    // Row-level changes of one message.
    void replaceBlock(qsizetype row, qsizetype blockIndex, ChatBlock block);
    void appendBlock(qsizetype row, ChatBlock block);
    void setStreaming(qsizetype row, bool streaming);
    // Where the cited meetings' recordings are; none: no excerpt card shows a player.
    void setRecordings(ChatMeetingRecordings* recordings);
    const ChatMeetingRecordings* recordings() const { return recordings_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Entry {
        ChatMessage message;
        ChatBlockListModel* blocks = nullptr;
    };
    std::unique_ptr<Entry> makeEntry(const ChatMessage& message);

    // Entries stay where they are, so each block model keeps pointing at its message.
    std::vector<std::unique_ptr<Entry>> entries_;
    QPointer<ChatMeetingRecordings> recordings_;
    QMetaObject::Connection recordingsConnection_;
};

class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ChatStore")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ConversationIdRole = Qt::UserRole + 1, TitleRole, ActivityDateRole };

    using QAbstractListModel::QAbstractListModel;

    const QList<Conversation>& conversations() const { return conversations_; }
    // Rows keep their delegates when the ids stay in the same order.
    void setConversations(const QList<Conversation>& conversations);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Conversation> conversations_;
};

}  // namespace tessarine
