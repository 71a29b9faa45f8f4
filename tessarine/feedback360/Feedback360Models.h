#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>
#include <QVariantList>

#include "design/KeyedRowsModel.h"
#include "feedback360/Feedback360Records.h"
#include "feedback360/Feedback360Store.h"

namespace tessarine {

// The rows of the cycle list page, over the store's cycles in their order. A cycle replaced in
// place changes its own row; only a change of which cycles are held resets the model.
class Feedback360ListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::Feedback360Store* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        CycleIdRole = Qt::UserRole + 1,
        TitleRole,
        CreatedTextRole,
        ProgressTextRole,
        HasDueRole,
        DueTextRole,
        IsOverdueRole,
        ProgressRole,
        HasParticipantsRole,
        StatusRole,
        StatusLabelRole,
    };

    explicit Feedback360ListModel(QObject* parent = nullptr);

    Feedback360Store* store() const { return store_; }
    void setStore(Feedback360Store* store);
    int count() const { return int(ids_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void countChanged();

private:
    void reload();
    void cycleChanged(const QUuid& id);

    QPointer<Feedback360Store> store_;
    QList<QUuid> ids_;
};

// The participants of one cycle as the cycle page lists them.
class Feedback360ParticipantsModel : public SteppedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by Feedback360CycleModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How many of the participants the model offers (-1: all): a long list is laid out in
    // steps after the page's first frame instead of all at once before it.
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY countChanged)
    Q_PROPERTY(int total READ total NOTIFY countChanged)

public:
    enum Role {
        ParticipantIdRole = Qt::UserRole + 1,
        FullNameRole,
        NameLineRole,
        InitialsRole,
        RoleLabelRole,
        VisibilityLabelRole,
        AnonymousRole,
        StatusRole,
        StatusLabelRole,
    };
    using SteppedListModel::SteppedListModel;

    int count() const { return shown(); }
    int total() const { return int(rows_.size()); }
    void setLimit(int limit);
    // Changes only the rows that differ when the same participants stay in the same order.
    void setParticipants(const QList<Feedback360Participant>& participants);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    int shown() const { return shownOf(rows_.size()); }

    QList<Feedback360Participant> rows_;
};

// One cycle of the store, looked up by id on every change, as the cycle page shows it.
class Feedback360CycleModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::Feedback360Store* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString cycleId READ cycleId WRITE setCycleId NOTIFY cycleIdChanged)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(QString createdText READ createdText NOTIFY changed)
    Q_PROPERTY(bool hasDue READ hasDue NOTIFY changed)
    Q_PROPERTY(QString dueText READ dueText NOTIFY changed)
    Q_PROPERTY(bool isOverdue READ isOverdue NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(int submittedCount READ submittedCount NOTIFY changed)
    Q_PROPERTY(int invitedCount READ invitedCount NOTIFY changed)
    Q_PROPERTY(int inProgressCount READ inProgressCount NOTIFY changed)
    Q_PROPERTY(int notSentCount READ notSentCount NOTIFY changed)
    Q_PROPERTY(int participantCount READ participantCount NOTIFY changed)
    Q_PROPERTY(bool canStartCollecting READ canStartCollecting NOTIFY changed)
    Q_PROPERTY(bool canSendReminders READ canSendReminders NOTIFY changed)
    Q_PROPERTY(bool canMarkComplete READ canMarkComplete NOTIFY changed)
    Q_PROPERTY(tessarine::Feedback360ParticipantsModel* participants READ participants CONSTANT)

public:
    // The participants offered before the page's first frame; the page asks for the rest.
    static constexpr int firstParticipants = 40;

    explicit Feedback360CycleModel(QObject* parent = nullptr);

    Feedback360Store* store() const { return store_; }
    void setStore(Feedback360Store* store);
    QString cycleId() const { return cycleIdText_; }
    void setCycleId(const QString& id);

    bool found() const { return cycle_.has_value(); }
    QString title() const;
    QString description() const { return cycle_ ? cycle_->description : QString(); }
    QString status() const;
    QString statusLabel() const;
    QString createdText() const;
    bool hasDue() const { return cycle_ && cycle_->feedbackDueAt; }
    QString dueText() const;
    bool isOverdue() const;
    double progress() const { return cycle_ ? cycle_->progress() : 0; }
    QString progressText() const { return cycle_ ? cycle_->progressText() : QString(); }
    int submittedCount() const { return counts_.submitted; }
    int invitedCount() const { return counts_.invited; }
    int inProgressCount() const { return counts_.inProgress; }
    int notSentCount() const { return counts_.notSent; }
    int participantCount() const { return cycle_ ? int(cycle_->participants.size()) : 0; }
    bool canStartCollecting() const;
    bool canSendReminders() const;
    bool canMarkComplete() const;
    Feedback360ParticipantsModel* participants() { return &participants_; }
    const std::optional<Feedback360Cycle>& cycle() const { return cycle_; }

    // A participant's full name (for the removal confirmation); "" when not held.
    Q_INVOKABLE QString participantName(const QString& participantId) const;

signals:
    void storeChanged();
    void cycleIdChanged();
    void changed();

private:
    void reload();

    QPointer<Feedback360Store> store_;
    QString cycleIdText_;
    std::optional<QUuid> cycleId_;
    std::optional<Feedback360Cycle> cycle_;
    feedback360::StatusCounts counts_;
    Feedback360ParticipantsModel participants_;
};

}  // namespace tessarine

namespace tessarine {

// What the two sheets check and send, for views: `Feedback360Forms.canCreate(title)`.
class Feedback360Forms : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Spaces and tabs off both ends; line breaks stay.
    Q_INVOKABLE static QString trimmed(const QString& text);
    Q_INVOKABLE static bool canCreate(const QString& title);
    // A name that is more than blanks and one mail address (checked as it is sent).
    Q_INVOKABLE static bool canSubmit(const QString& fullName, const QString& email);
    // What is wrong with the address as typed, for the line under its field; empty while it is
    // blank or fine.
    Q_INVOKABLE static QString emailProblem(const QString& email);
    // The address as sent: trimmed and lower-cased.
    Q_INVOKABLE static QString emailToSend(const QString& email);
    // The roles in their order: [{ role, label }].
    Q_INVOKABLE static QVariantList roles();
    Q_INVOKABLE static QString defaultVisibility(const QString& role);
    Q_INVOKABLE static QString visibilityLabel(const QString& visibility);
    Q_INVOKABLE static bool isAnonymous(const QString& visibility);
    // Two weeks after `now`, the time of day kept.
    Q_INVOKABLE static QDateTime initialDueDate(const QDateTime& now);
    // That calendar day (month 1 to 12) with `time`'s time of day, in local time.
    Q_INVOKABLE static QDateTime withDay(const QDateTime& time, int year, int month, int day);
    Q_INVOKABLE static QString dueDateText(const QDateTime& due);
};

}  // namespace tessarine
