#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "foundation/Cancellation.h"
#include "livemeeting/LiveRecording.h"

namespace tessarine {

class BackendClient;

// One answer about the meeting so far: from the backend's "live-ask", or in private mode from
// the user's own provider. Each question stands alone; nothing of earlier ones is sent.
namespace LiveAsk {

extern const QString instructions;

QString prompt(const QString& transcript, const QString& question);

// The backend client used in cloud mode; the application's unless tests set one.
void setClient(BackendClient* client);

QCoro::Task<QString> answer(QString transcript, QString question, CancellationToken token = {});

}  // namespace LiveAsk

// The ask card's conversation: the questions, their answers, and the one answer under way.
class LiveAskModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::LiveRecording* recording READ recording WRITE setRecording NOTIFY
                   recordingChanged)
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY entriesChanged)
    Q_PROPERTY(bool hasTask READ hasTask NOTIFY taskChanged)
    Q_PROPERTY(bool usable READ usable NOTIFY readinessChanged)
    Q_PROPERTY(bool canPress READ canPress NOTIFY stateChanged)

public:
    struct Entry {
        QUuid id;
        QString question;
        QString answer;
        bool pending = true;
    };

    explicit LiveAskModel(QObject* parent = nullptr);
    ~LiveAskModel() override;

    // Replaced by tests.
    std::function<bool()> isPrivateMode;
    std::function<bool()> isPrivateInferenceConfigured;
    std::function<QCoro::Task<QString>(QString, QString, CancellationToken)> answer =
        [](QString t, QString q, CancellationToken c) {
            return LiveAsk::answer(std::move(t), std::move(q), std::move(c));
        };

    LiveRecording* recording() const { return recording_; }
    void setRecording(LiveRecording* recording);
    const QString& question() const { return question_; }
    void setQuestion(const QString& text);
    const QList<Entry>& entryList() const { return entries_; }
    QVariantList entries() const;
    int entryCount() const { return int(entries_.size()); }
    bool hasTask() const { return task_.has_value(); }
    // Private mode needs a configured provider; cloud mode is always usable.
    bool usable() const { return !isPrivateMode() || isPrivateInferenceConfigured(); }
    bool canPress() const;

    Q_INVOKABLE void send();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void newConversation();
    // The send button: stops an answer under way, sends otherwise.
    Q_INVOKABLE void press();
    // Readiness is read afresh at every render; the card asks again when it is shown.
    Q_INVOKABLE void refreshReadiness() {
        emit readinessChanged();
        emit stateChanged();
    }

signals:
    void recordingChanged();
    void questionChanged();
    void entriesChanged();
    void taskChanged();
    void readinessChanged();
    void stateChanged();

private:
    void setTask(std::optional<CancellationSource> task);

    QPointer<LiveRecording> recording_;
    QString question_;
    QList<Entry> entries_;
    std::optional<CancellationSource> task_;
    quint64 taskSerial_ = 0;
};

}  // namespace tessarine
