#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>
#include <memory>
#include <optional>

#include "chat/ChatModels.h"
#include "chat/ChatRecords.h"

namespace tessarine {

class BackendClient;
class ChatEventStream;
class ChatService;
struct ChatStreamEvent;

// How the chat was entered: to turn one of the user's goals into a plan (with the titles of the
// goals on offer, possibly none), or to set a goal.
struct ChatEntryIntent {
    enum class Kind { PlanGoal, SetGoal };
    Kind kind = Kind::SetGoal;
    QStringList goalTitles;

    static ChatEntryIntent planGoal(QStringList titles) {
        return {Kind::PlanGoal, std::move(titles)};
    }
    static ChatEntryIntent setGoal() { return {Kind::SetGoal, {}}; }
    bool operator==(const ChatEntryIntent&) const = default;
};

// The one store of the coach chat: the user's conversations, the open conversation's messages
// and the answer streaming into it. Lives on the main thread; no operation fails to its caller,
// failures end in `errorMessage` (and, but for cancellations, with the crash reporter, without
// any message text).
//
// Late replies are told apart by the message generation: every operation that replaces the open
// conversation or its list increments it, and a history load applies its reply only under the
// generation it set. Each answer's stream carries a tag, so the end of a stream already
// cancelled touches only its own message and its own pending text. A reset for the next user
// (startNewConversation) drops every reply still on its way, lists included.
class ChatStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(tessarine::ConversationListModel* conversations READ conversationModel CONSTANT)
    Q_PROPERTY(tessarine::ChatMessageListModel* messages READ messageModel CONSTANT)
    Q_PROPERTY(QString activeConversationId READ activeConversationIdText NOTIFY
                   activeConversationIdChanged)
    // The open conversation's title, "New chat" while the list does not hold it.
    Q_PROPERTY(QString activeConversationTitle READ activeConversationTitle NOTIFY
                   activeConversationTitleChanged)
    Q_PROPERTY(bool isLoadingConversations READ isLoadingConversations NOTIFY
                   isLoadingConversationsChanged)
    Q_PROPERTY(bool isLoadingMessages READ isLoadingMessages NOTIFY isLoadingMessagesChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(
        QString scrollTargetMessageId READ scrollTargetText NOTIFY scrollTargetMessageIdChanged)
    // "", "planGoal" or "setGoal", with the goal titles of "planGoal".
    Q_PROPERTY(QString entryIntentKind READ entryIntentKind NOTIFY entryIntentChanged)
    Q_PROPERTY(QStringList entryGoalTitles READ entryGoalTitles NOTIFY entryIntentChanged)

public:
    static constexpr int kFlushDelayMs = 50;
    static constexpr int kConversationLimit = 50;
    static constexpr int kMessageLimit = 200;
    static constexpr int kProvisionalTitleLength = 80;

    ChatStore(BackendClient& client, ChatService& service, QObject* parent = nullptr);
    ~ChatStore() override;

    // State.
    const QList<Conversation>& conversations() const { return conversations_.conversations(); }
    QList<ChatMessage> messages() const { return messages_.messages(); }
    const std::optional<QUuid>& activeConversationId() const { return activeConversationId_; }
    bool isLoadingConversations() const { return isLoadingConversations_; }
    bool isLoadingMessages() const { return isLoadingMessages_; }
    bool isStreaming() const { return isStreaming_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QUuid>& scrollTargetMessageId() const { return scrollTargetMessageId_; }
    const std::optional<ChatEntryIntent>& entryIntent() const { return entryIntent_; }
    qint64 messagesGeneration() const { return messagesGeneration_; }
    bool hasPendingDeltas() const { return !pendingDeltas_.isEmpty(); }

    ConversationListModel* conversationModel() { return &conversations_; }
    ChatMessageListModel* messageModel() { return &messages_; }
    // The archive's recordings of the meetings the answers cite: their excerpt cards play them.
    void setMeetingRecordings(ChatMeetingRecordings* recordings) {
        messages_.setRecordings(recordings);
    }

    // Conversations and history.
    QCoro::Task<> fetchConversations();
    void startConversation(std::optional<QUuid> playbookId = std::nullopt,
                           std::optional<ChatEntryIntent> intent = std::nullopt);
    // The same, and the conversation list is emptied too: the reset for the next user.
    void startNewConversation();
    QCoro::Task<> selectConversation(QUuid conversationId);
    QCoro::Task<> openConversation(Conversation conversation);
    QCoro::Task<> loadMessages(QUuid conversationId);
    QCoro::Task<> deleteConversation(QUuid conversationId);
    void cancelStreaming();
    // The model's messages of one turn, with the tool results between them, become one answer.
    static QList<ChatMessage> mergeHistoryTurns(const QList<ChatMessage>& messages);

    // Sending and streaming. Returns once the answer's consumer runs, not when it ends.
    QCoro::Task<> sendMessage(QString text);

    // The batching of streamed text: pieces are gathered per block and written together 50 ms
    // after the first piece of a batch, or earlier when anything else happens to the answer.
    void enqueueBlockDelta(const QString& text, const QUuid& blockId, const QUuid& messageId);
    void flushPendingDeltas(const QUuid& messageId);
    void discardPendingDeltas();

    // For views.
    Q_INVOKABLE void startFetchConversations() { fetchConversations(); }
    Q_INVOKABLE void startSelectConversation(const QString& conversationId);
    // `intentKind`: "", "planGoal" or "setGoal"; `playbookId` may be empty.
    Q_INVOKABLE void startConversationWith(const QString& playbookId, const QString& intentKind,
                                           const QStringList& goalTitles);
    Q_INVOKABLE void startSend(const QString& text) { sendMessage(text); }
    Q_INVOKABLE void stop() { cancelStreaming(); }

    QString activeConversationIdText() const;
    QString activeConversationTitle() const;
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    QString scrollTargetText() const;
    QString entryIntentKind() const;
    QStringList entryGoalTitles() const;

signals:
    void activeConversationIdChanged();
    void activeConversationTitleChanged();
    void isLoadingConversationsChanged();
    void isLoadingMessagesChanged();
    void isStreamingChanged();
    void errorMessageChanged();
    void scrollTargetMessageIdChanged();
    void entryIntentChanged();

private:
    // One stream in flight: its tag tells its end from the end of a later one.
    struct StreamTicket {
        quint64 tag = 0;
    };
    // The pieces of one block waiting to be written, with the message they belong to.
    struct PendingDelta {
        QUuid messageId;
        QUuid blockId;
        QString text;
    };

    static QCoro::Task<> consume(QPointer<ChatStore> self, std::shared_ptr<ChatEventStream> stream,
                                 QUuid messageId, QString sentText, StreamTicket ticket);
    void applyStreamEvent(const ChatStreamEvent& event, const QUuid& messageId,
                          const QString& sentText, QHash<qint64, QUuid>& blockIds);
    void finishStreaming(const QUuid& messageId, StreamTicket ticket);
    void failStreaming(const QUuid& messageId, const QString& text, StreamTicket ticket);
    void appendErrorBlock(qsizetype row, const QString& text);
    void flushAll();
    bool stillSignedInAs(quint64 resetGeneration, const std::optional<QUuid>& userId) const;
    void selectWithoutLoading(const QUuid& conversationId);

    void setActiveConversationId(std::optional<QUuid> value);
    void setLoadingConversations(bool value);
    void setLoadingMessages(bool value);
    void setStreaming(bool value);
    void setErrorMessage(std::optional<QString> value);
    void setScrollTarget(std::optional<QUuid> value);
    void setEntryIntent(std::optional<ChatEntryIntent> value);
    void setConversations(QList<Conversation> conversations);

    BackendClient& client_;
    ChatService& service_;
    ConversationListModel conversations_;
    ChatMessageListModel messages_;
    std::optional<QUuid> activeConversationId_;
    bool isLoadingConversations_ = false;
    bool isLoadingMessages_ = false;
    bool isStreaming_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QUuid> scrollTargetMessageId_;
    std::optional<ChatEntryIntent> entryIntent_;

    std::shared_ptr<ChatEventStream> stream_;
    quint64 streamTag_ = 0;
    QList<PendingDelta> pendingDeltas_;
    QTimer flushTimer_;
    std::optional<QUuid> pendingPlaybookId_;
    qint64 messagesGeneration_ = 0;
    quint64 resetGeneration_ = 0;
};

}  // namespace tessarine
