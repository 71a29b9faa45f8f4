/*
 * Holds the chat's state for the interface: the conversation list, the open conversation's
 * messages and the answer being streamed. History loads and deletions go to the backend and apply
 * their result only if the sign-in, and for messages the open conversation, is still the one they
 * started with. sendMessage appends a question and an empty answer, then consume pulls events and
 * applyStreamEvent writes them into that answer. Streamed text is collected and written in batches
 * by a timer, and flushed before any other event is applied. Generation counters and stream tags
 * keep late results from overwriting newer state.
 */
#include "chat/ChatStore.h"

#include <QJsonArray>

#include <algorithm>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "chat/ChatService.h"
#include "chat/ChatStreamEvent.h"
#include "foundation/Assign.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/StrictJson.h"
#include "foundation/Text.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "shared/StoreSession.h"

namespace tessarine {

namespace {

using Event = ChatStreamEvent;

// Newest first; the stable sort keeps conversations with equal dates in their previous order, so
// rows do not swap places on a refresh.
void sortByActivity(QList<Conversation>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Conversation& a, const Conversation& b) {
        return a.activityDate() > b.activityDate();
    });
}

// Recognises both ways a cancelled request can surface. The pointer must not be null, since
// rethrowing a null one is undefined; consume tests for that first.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& e) {
        return e.kind() == BackendErrorKind::Cancelled;
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Crash reports of the chat carry no text the user or the coach wrote: an error answer's body
// may echo the message, so it is left out of the report.
void report(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChatServiceError& e) {
        // The error is rebuilt from its status alone, so a 500 is reported as "Chat server error
        // (HTTP 500): " with nothing after it.
        if (e.kind() == ChatServiceErrorKind::Http) {
            CrashReporter::captureError(ChatServiceError::http(e.status(), std::nullopt));
            return;
        }
        CrashReporter::captureError(e);
    } catch (...) {
        CrashReporter::captureError(std::current_exception());
    }
}

// Turns an answer into typed rows. An empty array gives an empty list, while one row that fails to
// decode throws and discards the whole answer, so callers never show a partial list.
template <typename T>
QList<T> rowsOf(const QJsonValue& answer, T (*decode)(const QJsonObject&)) {
    if (!answer.isArray())
        throw DecodingError(QStringLiteral("the answer is not a list of rows"));
    QList<T> out;
    for (const QJsonValue& row : answer.toArray())
        out.append(decode(json::strict::asObject(row, u"a row")));
    return out;
}

}  // namespace

ChatStore::ChatStore(BackendClient& client, ChatService& service, QObject* parent)
    : QObject(parent), client_(client), service_(service) {
    // Single shot, because enqueueBlockDelta starts the timer anew for each batch; with no text
    // waiting it stays idle.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushDelayMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ChatStore::flushAll);
}

// The running consume coroutine owns the stream as well, so releasing stream_ alone would leave
// the request open. Cancelling ends it, and consume then finds its QPointer null and stops.
ChatStore::~ChatStore() {
    if (stream_)
        stream_->cancel();
}

// --- published state ----------------------------------------------------------------------

void ChatStore::setActiveConversationId(std::optional<QUuid> v) {
    if (v == activeConversationId_)
        return;
    // The title is looked up by this id, so it changes along with it. Both signals follow the
    // assignment, so listeners read the new values.
    activeConversationId_ = v;
    emit activeConversationIdChanged();
    emit activeConversationTitleChanged();
}
void ChatStore::setLoadingConversations(bool v) {
    assignAndNotify(this, isLoadingConversations_, v, &ChatStore::isLoadingConversationsChanged);
}
void ChatStore::setLoadingMessages(bool v) {
    assignAndNotify(this, isLoadingMessages_, v, &ChatStore::isLoadingMessagesChanged);
}
void ChatStore::setStreaming(bool v) {
    assignAndNotify(this, isStreaming_, v, &ChatStore::isStreamingChanged);
}
void ChatStore::setErrorMessage(std::optional<QString> v) {
    assignAndNotify(this, errorMessage_, std::move(v), &ChatStore::errorMessageChanged);
}
void ChatStore::setScrollTarget(std::optional<QUuid> v) {
    assignAndNotify(this, scrollTargetMessageId_, v, &ChatStore::scrollTargetMessageIdChanged);
}
void ChatStore::setEntryIntent(std::optional<ChatEntryIntent> v) {
    assignAndNotify(this, entryIntent_, std::move(v), &ChatStore::entryIntentChanged);
}
void ChatStore::setConversations(QList<Conversation> conversations) {
    // The open conversation's title comes from this list, so a new list may rename it even though
    // the active id stays the same.
    conversations_.setConversations(conversations);
    emit activeConversationTitleChanged();
}

// Falls back to "New chat" both when no conversation is open and when the open one is not in the
// list yet, as before a fetch has finished.
QString ChatStore::activeConversationTitle() const {
    if (activeConversationId_) {
        for (const Conversation& c : conversations()) {
            if (c.id == *activeConversationId_)
                return c.title;
        }
    }
    return QStringLiteral("New chat");
}

QString ChatStore::activeConversationIdText() const {
    return activeConversationId_ ? json::uuidString(*activeConversationId_) : QString();
}

QString ChatStore::scrollTargetText() const {
    return scrollTargetMessageId_ ? json::uuidString(*scrollTargetMessageId_) : QString();
}

// Returns the same words that startConversationWith accepts, or an empty string without an intent.
QString ChatStore::entryIntentKind() const {
    if (!entryIntent_)
        return {};
    return entryIntent_->kind == ChatEntryIntent::Kind::PlanGoal ? QStringLiteral("planGoal")
                                                                 : QStringLiteral("setGoal");
}

QStringList ChatStore::entryGoalTitles() const {
    return entryIntent_ ? entryIntent_->goalTitles : QStringList();
}

// Compares what a request noted before its await with the present state. The user id catches a
// change of account; the counter catches a reset by startNewConversation, even if the same user is
// signed in afterwards.
bool ChatStore::stillSignedInAs(quint64 resetGeneration, const std::optional<QUuid>& userId) const {
    return SignInTicket{resetGeneration, userId}.stillCurrent(resetGeneration_, client_.auth());
}

// --- conversations and history -------------------------------------------------------------

QCoro::Task<> ChatStore::fetchConversations() {
    // The store may be destroyed during the await. Everything after it therefore goes through
    // self, which reads null once the store is gone, and the values to compare are copied
    // beforehand.
    QPointer<ChatStore> self(this);
    BackendClient* client = &client_;
    const quint64 resetGeneration = resetGeneration_;
    const std::optional<QUuid> userId = client_.auth().currentUserId();
    setLoadingConversations(true);
    setErrorMessage(std::nullopt);
    QList<Conversation> list;
    std::exception_ptr failure;
    try {
        const QJsonValue answer = co_await client->from(QStringLiteral("conversations"))
                                      .select(Conversation::columns())
                                      .order(QStringLiteral("updated_at"), false, false)
                                      .limit(kConversationLimit)
                                      .execute();
        list = rowsOf<Conversation>(answer, &Conversation::fromJson);
    } catch (...) {
        // The exception is kept and handled after the block, so that the checks on self and
        // sign-in come first for success and failure alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A list loaded for the user who signed out must never show for the next one.
    if (!self->stillSignedInAs(resetGeneration, userId)) {
        // The outdated list and any error are dropped without a report, but the loading flag is
        // still cleared.
        self->setLoadingConversations(false);
        co_return;
    }
    if (failure) {
        report(failure);
        self->setErrorMessage(describe(failure));
        self->setLoadingConversations(false);
        co_return;
    }
    sortByActivity(list);
    self->setConversations(std::move(list));
    self->setLoadingConversations(false);
}

void ChatStore::startConversation(std::optional<QUuid> playbookId,
                                  std::optional<ChatEntryIntent> intent) {
    // Cancelling comes first because it flushes waiting text into the last message and clears that
    // message's streaming flag, which needs the messages still in place.
    cancelStreaming();
    // Outdates a history load in flight, which would otherwise fill the new, empty chat with the
    // old conversation's messages.
    ++messagesGeneration_;
    setLoadingMessages(false);
    setActiveConversationId(std::nullopt);
    // Kept until the first message is sent, because the conversation has no id before the server
    // creates it.
    pendingPlaybookId_ = playbookId;
    setEntryIntent(std::move(intent));
    if (!messages_.isEmpty())
        messages_.setMessages({});
    setErrorMessage(std::nullopt);
    setScrollTarget(std::nullopt);
}

// Goes further than startConversation: it also empties the conversation list and forgets the
// pending playbook.
void ChatStore::startNewConversation() {
    cancelStreaming();
    ++messagesGeneration_;
    // Makes stillSignedInAs fail for list loads, history loads and deletions already under way, so
    // their answers cannot refill the state cleared below.
    ++resetGeneration_;
    setLoadingMessages(false);
    setConversations({});
    setActiveConversationId(std::nullopt);
    pendingPlaybookId_.reset();
    setEntryIntent(std::nullopt);
    if (!messages_.isEmpty())
        messages_.setMessages({});
    setErrorMessage(std::nullopt);
    setScrollTarget(std::nullopt);
}

// Switches the active id and drops what belonged to an unsent new chat. The messages shown so far
// stay in the model until loadMessages replaces them.
void ChatStore::selectWithoutLoading(const QUuid& conversationId) {
    cancelStreaming();
    pendingPlaybookId_.reset();
    setEntryIntent(std::nullopt);
    setActiveConversationId(conversationId);
    setScrollTarget(std::nullopt);
}

QCoro::Task<> ChatStore::selectConversation(QUuid conversationId) {
    selectWithoutLoading(conversationId);
    co_await loadMessages(conversationId);
}

// Opens a conversation that may be missing from the list, for example one created elsewhere. The
// list is then refreshed first, so that its title can be found; the conversation is opened even if
// the new list lacks it.
QCoro::Task<> ChatStore::openConversation(Conversation conversation) {
    const auto& list = conversations();
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const Conversation& c) { return c.id == conversation.id; });
    if (listed) {
        co_await selectConversation(conversation.id);
        co_return;
    }
    QPointer<ChatStore> self(this);
    const qint64 generation = messagesGeneration_;
    co_await fetchConversations();
    // Another operation changed the open conversation meanwhile: it wins.
    if (!self || self->messagesGeneration_ != generation)
        co_return;
    co_await self->selectConversation(conversation.id);
}

QCoro::Task<> ChatStore::loadMessages(QUuid conversationId) {
    QPointer<ChatStore> self(this);
    BackendClient* client = &client_;
    // Each load takes a new number and only the latest may publish. If opening A takes 5 and
    // opening B then takes 6, A's answer finds 6 and is dropped, whichever arrives first.
    const qint64 generation = ++messagesGeneration_;
    const quint64 resetGeneration = resetGeneration_;
    const std::optional<QUuid> userId = client_.auth().currentUserId();
    setLoadingMessages(true);
    setErrorMessage(std::nullopt);
    QList<MessageRow> rows;
    std::exception_ptr failure;
    try {
        const QJsonValue answer = co_await client->from(QStringLiteral("messages"))
                                      .select(MessageRow::columns())
                                      .eq(QStringLiteral("conversation_id"), conversationId)
                                      .order(QStringLiteral("created_at"), false, false)
                                      .limit(kMessageLimit)
                                      .execute();
        rows = rowsOf<MessageRow>(answer, &MessageRow::fromJson);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool current =
        self->messagesGeneration_ == generation && self->stillSignedInAs(resetGeneration, userId);
    if (failure) {
        report(failure);
        // An outdated load still reports its failure but shows nothing, as the message would
        // appear over another conversation. The operation that raised the counter has already set
        // the loading flag for itself.
        if (current) {
            self->setErrorMessage(describe(failure));
            self->setLoadingMessages(false);
        }
        co_return;
    }
    if (!current || self->activeConversationId_ != conversationId)
        co_return;
    // Turns the query's order round before merging, since mergeHistoryTurns joins a row to the one
    // before it and depends on the order of the talk.
    std::reverse(rows.begin(), rows.end());
    QList<ChatMessage> messages;
    for (const MessageRow& row : rows) {
        // Rows that give no message are skipped without failing the load.
        if (std::optional<ChatMessage> message = ChatMessage::fromRow(row))
            messages.append(std::move(*message));
    }
    self->messages_.setMessages(mergeHistoryTurns(messages));
    self->setScrollTarget(std::nullopt);
    self->setLoadingMessages(false);
}

// Joins stored rows into the turns a reader sees. A user row without text, such as one carrying
// tool results, belongs to the answer around it. Question, tool call, tool result and closing
// text, four rows of one block each, become two messages: the question, and one answer with three
// blocks.
QList<ChatMessage> ChatStore::mergeHistoryTurns(const QList<ChatMessage>& messages) {
    QList<ChatMessage> out;
    for (const ChatMessage& message : messages) {
        const bool userText =
            message.role == ChatMessage::Role::User &&
            std::any_of(message.blocks.begin(), message.blocks.end(), [](const ChatBlock& b) {
                const auto* text = b.as<ChatBlock::Text>();
                return text && !text->text.isEmpty();
            });
        if (userText) {
            out.append(message);
        } else if (!out.isEmpty() && out.last().role == ChatMessage::Role::Assistant) {
            out.last().blocks.append(message.blocks);
        } else {
            // Begins a new answer after a question or at the very start. The role is set to
            // Assistant even for a user row without text, so that later rows can join it.
            ChatMessage answer = message;
            answer.role = ChatMessage::Role::Assistant;
            out.append(std::move(answer));
        }
    }
    return out;
}

QCoro::Task<> ChatStore::deleteConversation(QUuid conversationId) {
    QPointer<ChatStore> self(this);
    BackendClient* client = &client_;
    const quint64 resetGeneration = resetGeneration_;
    const std::optional<QUuid> userId = client_.auth().currentUserId();
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await client->from(QStringLiteral("conversations"))
            .remove()
            .eq(QStringLiteral("id"), conversationId)
            .execute();
    } catch (...) {
        failure = std::current_exception();
    }
    // After a reset or a change of user neither the result nor the error concerns the present
    // state, so both are dropped.
    if (!self || !self->stillSignedInAs(resetGeneration, userId))
        co_return;
    if (failure) {
        report(failure);
        self->setErrorMessage(describe(failure));
        co_return;
    }
    // The row leaves the list only once the server has confirmed the removal; after a failure the
    // list is unchanged.
    QList<Conversation> kept = self->conversations();
    kept.removeIf([&](const Conversation& c) { return c.id == conversationId; });
    self->setConversations(std::move(kept));
    if (self->activeConversationId_ == conversationId) {
        // Outdates a history load of the deleted conversation. An answer still streaming into it
        // finds its message gone, and applyStreamEvent ignores the events.
        ++self->messagesGeneration_;
        self->setLoadingMessages(false);
        self->setActiveConversationId(std::nullopt);
        self->messages_.setMessages({});
        self->setScrollTarget(std::nullopt);
    }
}

// Ends the running answer and keeps what has arrived of it. Does no harm when nothing streams. The
// consume coroutine wakes later, sees the cancellation and finishes without an error.
void ChatStore::cancelStreaming() {
    if (stream_) {
        stream_->cancel();
        stream_.reset();
    }
    // Text still waiting for the timer is written into the partial answer, so its last words are
    // not lost. If the last message is not streaming, the waiting text has no place to go and is
    // dropped.
    if (!messages_.isEmpty() && messages_.at(messages_.size() - 1).isStreaming)
        flushPendingDeltas(messages_.at(messages_.size() - 1).id);
    else
        discardPendingDeltas();
    setStreaming(false);
    if (!messages_.isEmpty())
        messages_.setStreaming(messages_.size() - 1, false);
}

// Text that is not a valid id is ignored. The task is not awaited; loadMessages handles its own
// failures.
void ChatStore::startSelectConversation(const QString& conversationId) {
    if (const auto id = json::uuidFromText(conversationId))
        selectConversation(*id);
}

// An unknown intent kind means no intent, and a playbook id that does not parse means no playbook;
// the new conversation starts either way.
void ChatStore::startConversationWith(const QString& playbookId, const QString& intentKind,
                                      const QStringList& goalTitles) {
    std::optional<ChatEntryIntent> intent;
    if (intentKind == u"planGoal")
        intent = ChatEntryIntent::planGoal(goalTitles);
    else if (intentKind == u"setGoal")
        intent = ChatEntryIntent::setGoal();
    startConversation(json::uuidFromText(playbookId), intent);
}

// --- sending and streaming -----------------------------------------------------------------

QCoro::Task<> ChatStore::sendMessage(QString text) {
    const QString trimmed = text.trimmed();
    // Blank text and a second message during an answer are ignored, so there is one stream at a
    // time.
    if (trimmed.isEmpty() || isStreaming_)
        co_return;
    const std::optional<QUuid> conversationId = activeConversationId_;
    // A playbook is sent just for a new conversation; an existing one goes by its id alone.
    const std::optional<QUuid> playbookId = conversationId ? std::nullopt : pendingPlaybookId_;
    Analytics::capture(
        Analytics::Event::chatMessageSent,
        QVariantMap{{QStringLiteral("conversation_state"),
                     conversationId ? QStringLiteral("existing") : QStringLiteral("new")}});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ChatMessage question{QUuid::createUuid(),
                         ChatMessage::Role::User,
                         {ChatBlock::text(QUuid::createUuid(), trimmed)},
                         now,
                         false};
    // The answer begins without blocks and marked as streaming. Its id is how consume finds it
    // again, since its row may move or vanish while events arrive.
    ChatMessage answer{QUuid::createUuid(), ChatMessage::Role::Assistant, {}, now, true};
    // A history load still in flight would replace the whole list and with it the two messages
    // appended below.
    ++messagesGeneration_;
    setLoadingMessages(false);
    messages_.append({question, answer});
    setScrollTarget(question.id);
    setStreaming(true);
    setErrorMessage(std::nullopt);

    stream_ = service_.streamMessage(conversationId, playbookId, trimmed);
    // The tag identifies this stream. When an earlier one ends late, its lower number tells
    // finishStreaming and failStreaming to leave the store's flags alone.
    const StreamTicket ticket{++streamTag_};
    // Not awaited, so sending returns while the answer streams. The arguments are passed by value
    // because the coroutine outlives this call.
    consume(QPointer<ChatStore>(this), stream_, answer.id, trimmed, ticket);
    co_return;
}

QCoro::Task<> ChatStore::consume(QPointer<ChatStore> self, std::shared_ptr<ChatEventStream> stream,
                                 QUuid messageId, QString sentText, StreamTicket ticket) {
    // Maps the stream's block numbers to the ids of the blocks made for them. It lives in this
    // coroutine, so the numbers of two answers cannot mix.
    QHash<qint64, QUuid> blockIds;
    std::exception_ptr failure;
    try {
        for (;;) {
            const std::optional<ChatStreamEvent> event = co_await stream->next();
            if (!self)
                co_return;
            // No event marks the normal end. An event that arrives together with a cancellation is
            // not applied.
            if (!event || stream->isCancelled())
                break;
            self->applyStreamEvent(*event, messageId, sentText, blockIds);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A cancelled stream ends like a finished one: the partial answer stays, with no error shown
    // and no crash report.
    if (!failure || stream->isCancelled() || isCancellation(failure)) {
        self->finishStreaming(messageId, ticket);
        co_return;
    }
    report(failure);
    self->failStreaming(messageId, describe(failure), ticket);
}

void ChatStore::applyStreamEvent(const ChatStreamEvent& event, const QUuid& messageId,
                                 const QString& sentText, QHash<qint64, QUuid>& blockIds) {
    // Looked up for each event, because the list may have changed since the last one.
    const qsizetype row = messages_.indexOf(messageId);
    // The user has since opened, started or deleted another conversation.
    if (row < 0)
        return;
    if (const auto* delta = event.as<Event::BlockDelta>()) {
        const auto block = blockIds.constFind(delta->index);
        // A piece for a block that never started, or one without text, is ignored.
        if (block == blockIds.constEnd() || !delta->text)
            return;
        if (delta->type == u"text" || delta->type == u"thinking" ||
            delta->type == u"tool_use_input")
            enqueueBlockDelta(*delta->text, *block, messageId);
        return;
    }
    // Waiting text must go in before this event. Otherwise a late piece of tool input would be
    // appended to the complete JSON that ToolUseFinal has just set.
    flushPendingDeltas(messageId);
    const auto toolBlock = [&](const QString& toolUseId) -> qsizetype {
        const QList<ChatBlock>& blocks = messages_.at(row).blocks;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            if (const auto* tool = blocks[i].as<ToolUseBlock>();
                tool && tool->toolUseId == toolUseId)
                return i;
        }
        return -1;
    };
    // Changes a copy of the block and hands it back to the model, which thereby learns of the
    // change. An unknown tool id does nothing.
    const auto updateTool = [&](const QString& toolUseId, const auto& change) {
        const qsizetype i = toolBlock(toolUseId);
        if (i < 0)
            return;
        ChatBlock block = messages_.at(row).blocks[i];
        change(*block.as<ToolUseBlock>());
        messages_.replaceBlock(row, i, std::move(block));
    };

    if (const auto* created = event.as<Event::ConversationCreated>()) {
        // An existing conversation keeps its id; this event matters just for the first message of
        // a new one.
        if (activeConversationId_)
            return;
        setActiveConversationId(created->id);
        pendingPlaybookId_.reset();
        const auto& list = conversations();
        if (std::none_of(list.begin(), list.end(),
                         [&](const Conversation& c) { return c.id == created->id; })) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            QList<Conversation> next = list;
            // Shows the new conversation at once, titled with the start of the sent text until the
            // Final event brings a title. Dated now, it belongs at the front without sorting.
            next.prepend(
                {created->id, firstGraphemes(sentText, kProvisionalTitleLength), now, now, now});
            setConversations(std::move(next));
        }
    } else if (const auto* start = event.as<Event::BlockStart>()) {
        const QUuid blockId = QUuid::createUuid();
        // A number used again points to the newer block from here on. A block of another type is
        // noted but not shown, and its text finds no block when flushed.
        blockIds.insert(start->index, blockId);
        if (start->type == u"thinking") {
            messages_.appendBlock(row, ChatBlock::thinking(blockId, {}));
        } else if (start->type == u"text") {
            messages_.appendBlock(row, ChatBlock::text(blockId, {}));
        } else if (start->type == u"tool_use") {
            messages_.appendBlock(
                row, ChatBlock{ToolUseBlock{blockId,
                                            start->toolUseId.value_or(QString()),
                                            start->toolName.value_or(QStringLiteral("unknown")),
                                            {},
                                            ToolUseBlock::Status::pendingInput()}});
        }
    } else if (const auto* final = event.as<Event::ToolUseFinal>()) {
        // Replaces the input gathered piece by piece with the complete one.
        updateTool(final->toolUseId,
                   [&](ToolUseBlock& tool) { tool.inputJSON = final->inputJSON; });
    } else if (const auto* started = event.as<Event::ToolStart>()) {
        updateTool(started->toolUseId,
                   [](ToolUseBlock& tool) { tool.status = ToolUseBlock::Status::running(); });
    } else if (const auto* result = event.as<Event::ToolResult>()) {
        updateTool(result->toolUseId, [&](ToolUseBlock& tool) {
            tool.status = result->isError
                              ? ToolUseBlock::Status::error(QStringLiteral("Tool failed"))
                              : ToolUseBlock::Status::done();
        });
        // The result becomes a block of its own at the end of the answer, even when no matching
        // tool block was found to update.
        messages_.appendBlock(row, ChatBlock{ToolResultBlock{QUuid::createUuid(), result->toolUseId,
                                                             result->resultJSON, result->isError}});
    } else if (const auto* done = event.as<Event::Final>()) {
        if (!activeConversationId_)
            return;
        QList<Conversation> next = conversations();
        const auto it = std::find_if(next.begin(), next.end(), [&](const Conversation& c) {
            return c.id == *activeConversationId_;
        });
        if (it == next.end())
            return;
        // A missing or empty title leaves the provisional one in place.
        if (done->conversationTitle && !done->conversationTitle->isEmpty())
            it->title = *done->conversationTitle;
        it->lastMessageAt = it->updatedAt = QDateTime::currentDateTimeUtc();
        // The new date may move the conversation ahead of others, so the list is sorted again
        // before it is published.
        sortByActivity(next);
        setConversations(std::move(next));
    } else if (const auto* error = event.as<Event::Error>()) {
        // The stream is not ended here; later events still apply, and consume finishes the answer
        // as usual.
        setErrorMessage(error->message);
        appendErrorBlock(row, error->message);
    }
    // user_message_saved, iteration, block_stop and message_done change nothing of their own.
}

void ChatStore::appendErrorBlock(qsizetype row, const QString& text) {
    messages_.appendBlock(row,
                          ChatBlock::text(QUuid::createUuid(), QStringLiteral("Error: ") + text));
}

// Called for a normal end and for a cancellation. With tag 3 while streamTag_ is 4, the old
// message is still closed but the store goes on streaming.
void ChatStore::finishStreaming(const QUuid& messageId, StreamTicket ticket) {
    flushPendingDeltas(messageId);
    // The end of a stream already replaced by a newer one must not end the newer answer.
    if (ticket.tag == streamTag_)
        setStreaming(false);
    if (const qsizetype row = messages_.indexOf(messageId); row >= 0)
        messages_.setStreaming(row, false);
}

void ChatStore::failStreaming(const QUuid& messageId, const QString& text, StreamTicket ticket) {
    // Flushed first, so that the text received before the failure stands above the error block.
    flushPendingDeltas(messageId);
    if (ticket.tag == streamTag_)
        setErrorMessage(text);
    if (const qsizetype row = messages_.indexOf(messageId); row >= 0) {
        appendErrorBlock(row, text);
        messages_.setStreaming(row, false);
    }
    if (ticket.tag == streamTag_)
        setStreaming(false);
}

// --- batching of streamed text -------------------------------------------------------------

void ChatStore::enqueueBlockDelta(const QString& text, const QUuid& blockId,
                                  const QUuid& messageId) {
    auto it = std::find_if(pendingDeltas_.begin(), pendingDeltas_.end(),
                           [&](const PendingDelta& d) { return d.blockId == blockId; });
    // Pieces for one block are joined, so "Hel" and "lo" reach the model as a single change.
    if (it != pendingDeltas_.end())
        it->text += text;
    else
        pendingDeltas_.append({messageId, blockId, text});
    // The window is fixed by the first piece of a batch; later pieces do not push it back.
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void ChatStore::flushAll() {
    // Ends because each pass removes all entries of the first message, even if that message no
    // longer exists.
    while (!pendingDeltas_.isEmpty())
        flushPendingDeltas(pendingDeltas_.first().messageId);
}

void ChatStore::flushPendingDeltas(const QUuid& messageId) {
    QList<PendingDelta> taken;
    // Takes out this message's pieces in order and leaves those of others waiting.
    pendingDeltas_.removeIf([&](const PendingDelta& d) {
        if (d.messageId != messageId)
            return false;
        taken.append(d);
        return true;
    });
    // Stops the timer when nothing waits, so that the next piece opens a full window of its own.
    if (pendingDeltas_.isEmpty())
        flushTimer_.stop();
    if (taken.isEmpty())
        return;
    const qsizetype row = messages_.indexOf(messageId);
    // The message is gone from the list, and the pieces taken above are dropped with it.
    if (row < 0)
        return;
    for (const PendingDelta& delta : taken) {
        // Fetched again for each piece, since replaceBlock below may have changed the list the
        // previous reference pointed into.
        const QList<ChatBlock>& blocks = messages_.at(row).blocks;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            if (blocks[i].id() != delta.blockId)
                continue;
            ChatBlock block = blocks[i];
            // Text, thinking and tool input grow by appending. A block of another kind takes no
            // streamed text, and the piece is dropped.
            if (auto* text = block.as<ChatBlock::Text>())
                text->text += delta.text;
            else if (auto* thinking = block.as<ChatBlock::Thinking>())
                thinking->text += delta.text;
            else if (auto* tool = block.as<ToolUseBlock>())
                tool->inputJSON += delta.text;
            else
                break;
            messages_.replaceBlock(row, i, std::move(block));
            break;
        }
    }
}

void ChatStore::discardPendingDeltas() {
    flushTimer_.stop();
    pendingDeltas_.clear();
}

}  // namespace tessarine

#include "moc_ChatStore.cpp"
