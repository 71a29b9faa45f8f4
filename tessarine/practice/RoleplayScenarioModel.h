#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "design/KeyedRowsModel.h"
#include "practice/RoleplayScenario.h"
#include "shared/MeetingList.h"

namespace tessarine {

class RoleplayStore;
Q_MOC_INCLUDE("practice/RoleplayStore.h")
class SelectionBinding;

// One scenario's page over the role-play store: the look-up (with one loading pass while the
// scenario is missing), the header and its actions, the progress and sessions blocks and the
// details panel, all derived again whenever a store publishes.
class RoleplayScenarioModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::RoleplayStore* roleplayStore READ roleplayStore WRITE setRoleplayStore
                   NOTIFY storesChanged)
    Q_PROPERTY(
        tessarine::MeetingList* meetings READ meetings WRITE setMeetings NOTIFY storesChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection MEMBER selection_ NOTIFY storesChanged)
    Q_PROPERTY(QString scenarioId READ scenarioIdText WRITE setScenarioId NOTIFY scenarioIdChanged)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(bool didAttemptFetch READ didAttemptFetch NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QVariantMap statusPill READ statusPill NOTIFY changed)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY changed)
    Q_PROPERTY(bool showsMarkDone READ showsMarkDone NOTIFY changed)
    Q_PROPERTY(bool showsDismiss READ showsDismiss NOTIFY changed)
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY changed)
    Q_PROPERTY(QVariantList figures READ figures NOTIFY changed)
    Q_PROPERTY(QVariantList scores READ scores NOTIFY changed)
    Q_PROPERTY(QVariantList sessionRows READ sessionRows NOTIFY changed)
    // The same rows for the page's list: a publish that changes one call redraws only its row.
    Q_PROPERTY(QObject* sessionRowsModel READ sessionRowsModel CONSTANT)
    Q_PROPERTY(QString characterRole READ characterRole NOTIFY changed)
    Q_PROPERTY(QString category READ category NOTIFY changed)
    Q_PROPERTY(QStringList criteria READ criteria NOTIFY changed)
    Q_PROPERTY(QVariantMap source READ source NOTIFY changed)

public:
    explicit RoleplayScenarioModel(QObject* parent = nullptr);

    RoleplayStore* roleplayStore() const;
    MeetingList* meetings() const { return meetings_; }
    void setRoleplayStore(RoleplayStore* store);
    void setMeetings(MeetingList* meetings);
    QString scenarioIdText() const;
    void setScenarioId(const QString& id);

    std::optional<RoleplayScenario> scenario() const { return scenario_; }
    bool found() const { return scenario_.has_value(); }
    bool didAttemptFetch() const { return didAttemptFetch_; }
    QString title() const;
    QString description() const;
    QVariantMap statusPill() const;
    QString startTitle() const;
    bool showsMarkDone() const;
    bool showsDismiss() const;
    int sessionCount() const;
    QVariantList figures() const;
    QVariantList scores() const;
    QVariantList sessionRows() const;
    QObject* sessionRowsModel() { return &sessionRowsModel_; }
    QString characterRole() const;
    QString category() const;
    QStringList criteria() const;
    // Empty without a source context; else "isJob", "headingSymbol", "headingLabel", "jobLabel",
    // "questionLine", "recordingUrl", "meetingLink", "meetingTitle" and "excerpts".
    QVariantMap source() const;

    // The sparkline's points for the drawing area, oldest score first.
    Q_INVOKABLE QVariantList sparkline(double width, double height) const;

    // The full page came on screen.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void back();
    Q_INVOKABLE void start();
    Q_INVOKABLE void markDone();
    Q_INVOKABLE void dismiss();
    // The confirmed delete: back to the practice home first, then the store.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void openSession(const QString& id);
    Q_INVOKABLE void openJob();
    Q_INVOKABLE void openMeeting();

signals:
    void storesChanged();
    void scenarioIdChanged();
    void changed();

private:
    KeyedRowsModel sessionRowsModel_;
    void connectStores();
    void refresh();
    void startLoadingPass();
    void go(const class SidebarSelection& destination);

    QPointer<RoleplayStore> roleplay_;
    QPointer<MeetingList> meetings_;
    SelectionBinding* selection_ = nullptr;
    std::optional<QUuid> scenarioId_;
    std::optional<RoleplayScenario> scenario_;
    bool didAttemptFetch_ = false;
    // Which loading pass is current: a pass that outlived its not-found state changes nothing.
    quint64 pass_ = 0;
    bool passRunning_ = false;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace tessarine
