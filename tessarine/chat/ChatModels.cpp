/*
 * List models for the chat: messages, the blocks inside each message, and conversations.
 * ChatMessageListModel keeps each message in an entry beside a ChatBlockListModel that reads that
 * same message through a pointer, so block edits go through the outer model, which sends the
 * signals of both levels. Block models also remember which recording paths they last gave out per
 * row, and report a row again only when these differ. ConversationListModel stands apart and
 * updates in place when the rows keep their identity.
 */
#include "chat/ChatModels.h"

#include <QUrl>

#include "foundation/Json.h"
#include "shared/Goal.h"

namespace tessarine {

namespace {

// An absent text becomes an invalid QVariant, which QML can tell from a text that is present but
// empty.
QVariant optionalText(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

QVariantMap resourceItem(const ResourceRef& ref) {
    return ref.toItem();
}

// An absent kind gives an empty string, whereas an absent detail gives an invalid value.
QVariantMap roleplayItem(const RoleplayRef& ref) {
    QString kind;
    if (ref.kind)
        kind = *ref.kind == RoleplayRef::Kind::Scenario ? QStringLiteral("scenario")
                                                        : QStringLiteral("session");
    return {{QStringLiteral("id"), ref.id},
            {QStringLiteral("label"), ref.label},
            {QStringLiteral("detail"), optionalText(ref.detail)},
            {QStringLiteral("kind"), kind}};
}

QVariantMap jobItem(const JobRef& ref) {
    return {{QStringLiteral("id"), ref.id},
            {QStringLiteral("label"), ref.label},
            {QStringLiteral("detail"), optionalText(ref.detail)}};
}

// Keeps the order of the references. Each map that `toItem` returns becomes one element of the
// list.
template <typename Ref, typename F>
QVariantList itemsOf(const QList<Ref>& refs, F toItem) {
    QVariantList out;
    out.reserve(refs.size());
    for (const Ref& ref : refs)
        out.append(toItem(ref));
    return out;
}

QString statusName(ToolUseBlock::Status::Kind kind) {
    switch (kind) {
        case ToolUseBlock::Status::Kind::PendingInput:
            return QStringLiteral("pendingInput");
        case ToolUseBlock::Status::Kind::Running:
            return QStringLiteral("running");
        case ToolUseBlock::Status::Kind::Done:
            return QStringLiteral("done");
        case ToolUseBlock::Status::Kind::Error:
            return QStringLiteral("error");
    }
    return {};
}

}  // namespace

// Splits at underscores and drops empty pieces, so doubled or leading ones leave no extra blanks:
// `_list__notes` gives the pieces `list` and `notes`, which are capitalised separately and joined
// with one space.
QString toolDisplayName(const QString& name) {
    QStringList pieces = name.split(u'_', Qt::SkipEmptyParts);
    for (QString& piece : pieces)
        piece = capitalizedWords(piece);
    return pieces.join(u' ');
}

QString toolStatusLine(const ToolUseBlock& tool) {
    const QString name = toolDisplayName(tool.name);
    switch (tool.status.kind) {
        case ToolUseBlock::Status::Kind::PendingInput:
            return QStringLiteral("Preparing ") + name;
        case ToolUseBlock::Status::Kind::Running:
            return QStringLiteral("Calling ") + name;
        case ToolUseBlock::Status::Kind::Done:
            return QStringLiteral("Called ") + name;
        case ToolUseBlock::Status::Kind::Error:
            return name + QStringLiteral(" failed");
    }
    // Reached only by a value outside the enumeration; the bare name then stands without a state.
    return name;
}

// --- blocks -----------------------------------------------------------------------------------

int ChatBlockListModel::rowCount(const QModelIndex& parent) const {
    // Read live from the message that the entry holds, not from a copy. The owner therefore has to
    // announce a new block before it appends it.
    return parent.isValid() ? 0 : int(message_->blocks.size());
}

QVariant ChatBlockListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatBlock& block = message_->blocks.at(index.row());
    // Looks for a `heading` member in whichever payload the block holds, decided per type at
    // compile time. A payload type without one gives nothing, and a new type that has one needs no
    // change here. As a lambda, it runs only for the two heading roles.
    const auto heading = [&]() -> std::optional<QString> {
        return std::visit(
            [](const auto& b) -> std::optional<QString> {
                if constexpr (requires { b.heading; })
                    return b.heading;
                else
                    return std::nullopt;
            },
            block.payload);
    };
    switch (role) {
        case BlockIdRole:
            return json::uuidString(block.id());
        case KindRole:
            return toString(block.kind());
        case TextRole:
            if (const auto* text = block.as<ChatBlock::Text>())
                return text->text;
            if (const auto* thinking = block.as<ChatBlock::Thinking>())
                return thinking->text;
            return QString();
        case HeadingRole:
            return heading().value_or(QString());
        case HasHeadingRole:
            // HeadingRole gives an empty string both for no heading and for an empty one; this
            // role tells the two apart.
            return heading().has_value();
        case ToolStatusRole:
            if (const auto* tool = block.as<ToolUseBlock>())
                return statusName(tool->status.kind);
            return QString();
        case ToolStatusLineRole:
            if (const auto* tool = block.as<ToolUseBlock>())
                return toolStatusLine(*tool);
            return QString();
        case ItemsRole:
            // Meetings need the row as well as the items, because meetingItems() records what it
            // gave out for that row.
            if (const auto* b = block.as<ChatBlock::Meetings>())
                return meetingItems(index.row(), b->items);
            if (const auto* b = block.as<ChatBlock::Resources>())
                return itemsOf(b->items, resourceItem);
            if (const auto* b = block.as<ChatBlock::Roleplays>())
                return itemsOf(b->items, roleplayItem);
            if (const auto* b = block.as<ChatBlock::Jobs>())
                return itemsOf(b->items, jobItem);
            return QVariantList();
        case SnapshotRole:
            if (const auto* b = block.as<ChatBlock::Playbook>())
                return QVariant::fromValue(b->snapshot);
            return {};
        default:
            return {};
    }
}

// Besides building the items, this notes the path given for each meeting, which
// recordingsChanged() later compares. The list has one entry per reference, empty where there is
// no recording, so positions match: with a file only for the second of two meetings, it holds an
// empty string and then the path.
QVariantList ChatBlockListModel::meetingItems(int row, const QList<MeetingRef>& refs) const {
    const ChatMeetingRecordings* recordings = owner_ ? owner_->recordings() : nullptr;
    QVariantList out;
    QStringList paths;
    out.reserve(refs.size());
    for (const MeetingRef& ref : refs) {
        QVariantMap item = ref.toItem();
        const auto path = recordings ? recordings->recordingPath(ref.meetingId) : std::nullopt;
        // Without a recording the key is left out altogether, so the delegate finds it undefined.
        // The same holds when there is no owner or the owner has no recordings source.
        if (path)
            item.insert(QStringLiteral("recordingUrl"), QUrl::fromLocalFile(*path));
        paths.append(path.value_or(QString()));
        out.append(item);
    }
    shownRecordings_.insert(row, paths);
    return out;
}

// Asks for the paths again and reports the rows where they differ. Only rows whose items have been
// read are remembered; any other row needs no signal, because its first read fetches the current
// paths.
void ChatBlockListModel::recordingsChanged() {
    const ChatMeetingRecordings* recordings = owner_ ? owner_->recordings() : nullptr;
    for (auto it = shownRecordings_.cbegin(); it != shownRecordings_.cend(); ++it) {
        if (it.key() >= message_->blocks.size())
            continue;
        // replaceBlock() can have put another kind of block in a row that once showed meetings;
        // such a row is passed over.
        const auto* block = message_->blocks.at(it.key()).as<ChatBlock::Meetings>();
        if (!block)
            continue;
        QStringList paths;
        for (const MeetingRef& ref : block->items)
            paths.append(recordings ? recordings->recordingPath(ref.meetingId).value_or(QString())
                                    : QString());
        if (paths == it.value())
            continue;
        const QModelIndex changed = index(it.key());
        // Names the one role affected, so a view need not read the block's text or heading again.
        emit dataChanged(changed, changed, {ItemsRole});
    }
}

QHash<int, QByteArray> ChatBlockListModel::roleNames() const {
    return {{BlockIdRole, "blockId"},
            {KindRole, "kind"},
            {TextRole, "text"},
            {HeadingRole, "heading"},
            {HasHeadingRole, "hasHeading"},
            {ToolStatusRole, "toolStatus"},
            {ToolStatusLineRole, "toolStatusLine"},
            {ItemsRole, "items"},
            {SnapshotRole, "snapshot"}};
}

// --- messages ---------------------------------------------------------------------------------

ChatMessageListModel::~ChatMessageListModel() = default;

// The block model gets the address of the message inside the heap-allocated entry. That address
// holds when entries_ grows, since only the pointers to entries move. The message is filled in
// first, so the model never sees an empty one.
std::unique_ptr<ChatMessageListModel::Entry> ChatMessageListModel::makeEntry(
    const ChatMessage& message) {
    auto entry = std::make_unique<Entry>();
    entry->message = message;
    entry->blocks = new ChatBlockListModel(&entry->message, this, this);
    return entry;
}

QList<ChatMessage> ChatMessageListModel::messages() const {
    QList<ChatMessage> out;
    out.reserve(qsizetype(entries_.size()));
    for (const auto& entry : entries_)
        out.append(entry->message);
    return out;
}

// A linear search; -1 when no message has the id. The result must be checked before it is used as
// a row, since the methods that take a row index with it directly.
qsizetype ChatMessageListModel::indexOf(const QUuid& id) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->message.id == id)
            return qsizetype(i);
    }
    return -1;
}

// Gives every message a new block model, even one that was there before, so views rebuild all
// their rows. For a change within one message, replaceBlock(), appendBlock() and setStreaming()
// leave the other rows alone.
void ChatMessageListModel::setMessages(const QList<ChatMessage>& messages) {
    const size_t before = entries_.size();
    beginResetModel();
    // The old block models go only after the views have let go of them.
    for (auto& entry : entries_)
        entry->blocks->deleteLater();
    entries_.clear();
    for (const ChatMessage& message : messages)
        entries_.push_back(makeEntry(message));
    endResetModel();
    if (entries_.size() != before)
        emit countChanged();
}

void ChatMessageListModel::append(const QList<ChatMessage>& messages) {
    if (messages.isEmpty())
        return;
    const int first = int(entries_.size());
    // The last row is inclusive: 2 messages added to 3 make rows 3 to 4. An empty list would give
    // a range that ends before it starts, hence the early return.
    beginInsertRows({}, first, first + int(messages.size()) - 1);
    for (const ChatMessage& message : messages)
        entries_.push_back(makeEntry(message));
    endInsertRows();
    emit countChanged();
}

// Both indexes must name something that exists.
void ChatMessageListModel::replaceBlock(qsizetype row, qsizetype blockIndex, ChatBlock block) {
    Entry& entry = *entries_[size_t(row)];
    entry.message.blocks[blockIndex] = std::move(block);
    const QModelIndex changed = entry.blocks->index(int(blockIndex));
    // No roles are named, which means all of them: the new block may be of another kind, so that
    // any of its values can differ.
    emit entry.blocks->dataChanged(changed, changed);
    // The outer row has a text of its own made from the message, so it is reported too, for the
    // user's messages only.
    if (entry.message.role == ChatMessage::Role::User)
        emit dataChanged(index(int(row)), index(int(row)), {UserTextRole});
}

// Moves the subscription from the old source to the new one; null leaves none connected. The old
// connection has to go first, or its signals would go on causing checks against the new source.
void ChatMessageListModel::setRecordings(ChatMeetingRecordings* recordings) {
    if (recordings == recordings_)
        return;
    disconnect(recordingsConnection_);
    recordings_ = recordings;
    if (recordings_)
        recordingsConnection_ =
            connect(recordings_, &ChatMeetingRecordings::recordingsChanged, this, [this] {
                for (const auto& entry : entries_)
                    entry->blocks->recordingsChanged();
            });
    // The new source has not signalled anything yet, so rows already shown are compared with it at
    // once. With null, every path shown before counts as gone.
    for (const auto& entry : entries_)
        entry->blocks->recordingsChanged();
}

void ChatMessageListModel::appendBlock(qsizetype row, ChatBlock block) {
    Entry& entry = *entries_[size_t(row)];
    const int at = int(entry.message.blocks.size());
    // The block model shares the message, so the append has to stand between its begin and end
    // calls: with 2 blocks, row 2 is announced, then comes into being.
    entry.blocks->beginInsertRows({}, at, at);
    entry.message.blocks.append(std::move(block));
    entry.blocks->endInsertRows();
    emit entry.blocks->countChanged();
    // Both roles are derived from the blocks, and the outer model has to report them itself, as
    // the block model's signals do not reach its views.
    emit dataChanged(index(int(row)), index(int(row)), {BlockCountRole, UserTextRole});
}

void ChatMessageListModel::setStreaming(qsizetype row, bool streaming) {
    Entry& entry = *entries_[size_t(row)];
    if (entry.message.isStreaming == streaming)
        return;
    entry.message.isStreaming = streaming;
    emit dataChanged(index(int(row)), index(int(row)), {IsStreamingRole});
}

int ChatMessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry& entry = *entries_[size_t(index.row())];
    switch (role) {
        case MessageIdRole:
            return json::uuidString(entry.message.id);
        case RoleRole:
            return toString(entry.message.role);
        case IsStreamingRole:
            return entry.message.isStreaming;
        case BlocksRole:
            // Hands out the entry's own block model, not a copy, so a nested view follows later
            // changes through that model's signals while this row stays as it is.
            return QVariant::fromValue(entry.blocks);
        case BlockCountRole:
            return int(entry.message.blocks.size());
        case UserTextRole:
            return entry.message.userText();
        default:
            return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const {
    return {{MessageIdRole, "messageId"},     {RoleRole, "role"},
            {IsStreamingRole, "isStreaming"}, {BlocksRole, "blocks"},
            {BlockCountRole, "blockCount"},   {UserTextRole, "userText"}};
}

// --- conversations ----------------------------------------------------------------------------

void ConversationListModel::setConversations(const QList<Conversation>& conversations) {
    // Same ids in the same order mean the rows can be updated in place, and views keep their
    // position. Ids a, b turning into b, a cause a reset; a new title for b alone changes row 1.
    // Different sizes make this false from the start, so the loop never reads past the shorter
    // list.
    bool sameRows = conversations.size() == conversations_.size();
    for (qsizetype i = 0; sameRows && i < conversations.size(); ++i)
        sameRows = conversations[i].id == conversations_[i].id;
    if (!sameRows) {
        const qsizetype before = conversations_.size();
        beginResetModel();
        conversations_ = conversations;
        endResetModel();
        // A reset that ends with as many rows as before, such as a reordering, leaves the count
        // property silent.
        if (before != conversations_.size())
            emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        // The whole conversation is compared, not just the id, so a row is reported when any field
        // that its equality covers has changed.
        if (conversations_[i] == conversations[i])
            continue;
        conversations_[i] = conversations[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(conversations_.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Conversation& c = conversations_.at(index.row());
    switch (role) {
        case ConversationIdRole:
            return json::uuidString(c.id);
        case TitleRole:
            return c.title;
        case ActivityDateRole:
            return c.activityDate();
        default:
            return {};
    }
}

// Delegates bind to these names, so renaming one here breaks its bindings in QML.
QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return {{ConversationIdRole, "conversationId"},
            {TitleRole, "title"},
            {ActivityDateRole, "activityDate"}};
}

}  // namespace tessarine

#include "moc_ChatModels.cpp"
