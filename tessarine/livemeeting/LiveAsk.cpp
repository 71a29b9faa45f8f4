/*
 * Answers a question about a meeting's transcript, and keeps the list of questions and answers
 * behind the ask card. A press sends the question or stops the running request: sending adds a
 * pending entry and starts a coroutine, which awaits the answer from either the private engine or
 * the backend and then settles that entry by its id. The model's current task, its serial number
 * and each entry's pending flag tie these steps together, so a late result cannot overwrite a
 * stopped entry or clear a newer task.
 */
#include "livemeeting/LiveAsk.h"

#include <QJsonObject>
#include <QVariantMap>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Text.h"
#include "localai/BYOKEngine.h"
#include "localai/PrivateInference.h"

namespace tessarine {
namespace LiveAsk {
namespace {

BackendClient*& client() {
    // A null pointer means no override, and answer() then falls back to the SupabaseConfig client.
    static BackendClient* c = nullptr;
    return c;
}

}  // namespace

const QString instructions = QStringLiteral(
    "You are helping the user during a live meeting. Answer their question using only the "
    "transcript so far. "
    "\"Me\" is the user; \"Them\" is the other participant(s). Be brief: two or three sentences, "
    "or a short list. "
    "If the transcript does not contain the answer, say so plainly.");

// Only the private path uses this text. An empty transcript becomes "(nothing yet)", so the model
// still sees a filled section.
QString prompt(const QString& transcript, const QString& question) {
    return u"Transcript so far:\n"_qs + (transcript.isEmpty() ? u"(nothing yet)"_qs : transcript) +
           u"\n\nQuestion: "_qs + question;
}

void setClient(BackendClient* c) {
    client() = c;
}

// The strings are taken by value so that they live in the coroutine frame across each suspension.
QCoro::Task<QString> answer(QString transcript, QString question, CancellationToken token) {
    if (LocalAISettings::isPrivateMode()) {
        co_return co_await BYOKEngine::generate(
            u"live_ask"_qs, instructions, prompt(transcript, question), 300, 0.2f, false, token);
    }
    BackendClient& backend = client() ? *client() : SupabaseConfig::client();
    const QJsonValue reply = co_await backend.invoke(
        u"live-ask"_qs, QJsonObject{{u"transcript"_qs, transcript}, {u"question"_qs, question}}, {},
        token);
    // A reply that isn't an object converts to an empty one, so it too ends in the DecodingError
    // below. An empty string still counts as an answer.
    const QJsonValue text = reply.toObject().value(u"answer");
    if (!text.isString())
        throw DecodingError(QStringLiteral("The answer's \"answer\" is missing or not a text."));
    co_return text.toString();
}

}  // namespace LiveAsk

LiveAskModel::LiveAskModel(QObject* parent)
    : QObject(parent),
      isPrivateMode([] { return LocalAISettings::isPrivateMode(); }),
      isPrivateInferenceConfigured([] { return PrivateInference::isConfigured(); }) {}

LiveAskModel::~LiveAskModel() {
    // Hiding the card drops its conversation; an answer still under way is not waited for.
    if (task_)
        task_->cancel();
}

void LiveAskModel::setRecording(LiveRecording* recording) {
    if (recording == recording_)
        return;
    recording_ = recording;
    emit recordingChanged();
}

void LiveAskModel::setQuestion(const QString& text) {
    if (text == question_)
        return;
    question_ = text;
    emit questionChanged();
    emit stateChanged();
}

QVariantList LiveAskModel::entries() const {
    QVariantList out;
    for (const Entry& e : entries_)
        out.append(QVariantMap{{u"id"_qs, e.id.toString(QUuid::WithoutBraces)},
                               {u"question"_qs, e.question},
                               {u"answer"_qs, e.answer},
                               {u"pending"_qs, e.pending}});
    return out;
}

// A running task keeps the button enabled with an empty question, because the press then means
// stop.
bool LiveAskModel::canPress() const {
    if (!usable())
        return false;
    return task_.has_value() || !trimBlanks(question_).isEmpty();
}

void LiveAskModel::setTask(std::optional<CancellationSource> task) {
    task_ = std::move(task);
    emit taskChanged();
    emit stateChanged();
}

void LiveAskModel::press() {
    if (task_)
        stop();
    else
        send();
}

void LiveAskModel::send() {
    const QString asked = question_.trimmed();
    if (asked.isEmpty() || !usable())
        return;
    if (task_)
        return;
    const QString transcript = recording_ ? recording_->liveTranscriptText() : QString();
    setQuestion(QString());
    const Entry entry{QUuid::createUuid(), asked, QString(), true};
    entries_.append(entry);
    emit entriesChanged();
    // Serials tell overlapping sends apart: if send 1 is stopped and send 2 starts, the end of 1
    // finds serial 2 and leaves the task alone.
    const quint64 serial = ++taskSerial_;
    // Set before the coroutine starts, since it runs at once up to its first suspension and copies
    // *task_.
    setTask(CancellationSource());
    // The lambda captures nothing: parameters are copied into the coroutine frame, while captures
    // would die with the temporary lambda.
    [](QPointer<LiveAskModel> self, CancellationSource source, quint64 serial, QUuid id,
       QString transcript, QString asked) -> QCoro::Task<> {
        QString text;
        try {
            text = co_await self->answer(std::move(transcript), std::move(asked), source.token());
        } catch (...) {
            text = source.isCancelled()
                       ? tr("Stopped.")
                       : tr("Couldn't answer: ") + describe(std::current_exception());
        }
        // The model may have been destroyed during the await, which leaves the QPointer null.
        if (!self)
            co_return;
        for (Entry& e : self->entries_) {
            if (e.id != id || !e.pending)
                continue;
            // An answer that arrives despite cancellation is dropped.
            e.answer = source.isCancelled() ? tr("Stopped.") : text;
            e.pending = false;
            emit self->entriesChanged();
        }
        // A newer send has a task of its own, which this one's end must not clear.
        if (self->taskSerial_ == serial && self->task_)
            self->setTask(std::nullopt);
    }(this, *task_, serial, entry.id, transcript, asked);
}

void LiveAskModel::stop() {
    if (!task_)
        return;
    task_->cancel();
    setTask(std::nullopt);
    bool any = false;
    // Entries are settled here without waiting for the coroutine, which later skips them as no
    // longer pending.
    for (Entry& e : entries_) {
        if (!e.pending)
            continue;
        e.answer = tr("Stopped.");
        e.pending = false;
        any = true;
    }
    if (any)
        emit entriesChanged();
}

void LiveAskModel::newConversation() {
    if (task_)
        task_->cancel();
    // The cancelled coroutine finds no entry with its id, so it writes nothing, but it still
    // clears task_ when it ends.
    entries_.clear();
    emit entriesChanged();
}

}  // namespace tessarine

#include "moc_LiveAsk.cpp"
