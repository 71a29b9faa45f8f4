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

#include "practice/RoleplaySession.h"

namespace tessarine {

class RoleplayStore;
Q_MOC_INCLUDE("practice/RoleplayStore.h")
class SelectionBinding;

// What the practice-call page shows of a call's analysis, apart from drawing.
namespace SessionAnalysisView {

// "none", "analyzing", "ready" or "failed": the card under the heading.
QString stateView(const RoleplaySession& session);
// "indicator", "analyze", "reanalyze" or "" (a call without a transcript is not analysed).
QString headingAction(const RoleplaySession& session);
// Lowest priority first; equal priorities keep their stored order.
QList<RoleplayRecommendation> prioritised(const QList<RoleplayRecommendation>& recommendations);
// The ready view's values for QML.
QVariantMap readyView(const RoleplayAnalysis& analysis);

}  // namespace SessionAnalysisView

// One practice call's page over the role-play store: its header, its recording, the analysis
// block, the transcript and the prompt, and the delete and analyse actions.
class RoleplaySessionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::RoleplayStore* roleplayStore READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection MEMBER selection_ NOTIFY storeChanged)
    Q_PROPERTY(QString sessionId READ sessionIdText WRITE setSessionId NOTIFY sessionIdChanged)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(bool hasScenario READ hasScenario NOTIFY changed)
    Q_PROPERTY(QString eyebrow READ eyebrow NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString metaLine READ metaLine NOTIFY changed)
    Q_PROPERTY(QUrl recordingUrl READ recordingUrl NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QVariantList segments READ segments NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    Q_PROPERTY(QString stateView READ stateView NOTIFY changed)
    Q_PROPERTY(QString headingAction READ headingAction NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QVariantMap analysis READ analysis NOTIFY changed)

public:
    explicit RoleplaySessionModel(QObject* parent = nullptr);

    RoleplayStore* store() const;
    void setStore(RoleplayStore* store);
    QString sessionIdText() const;
    void setSessionId(const QString& id);

    const std::optional<RoleplaySession>& session() const { return session_; }
    bool found() const { return session_.has_value(); }
    bool hasScenario() const { return session_ && session_->scenarioId; }
    QString eyebrow() const;
    QString title() const;
    QString metaLine() const;
    // Empty unless the recording is a regular file now.
    QUrl recordingUrl() const;
    QString transcript() const;
    QVariantList segments() const;
    QString prompt() const;
    QString stateView() const;
    QString headingAction() const;
    QString failureText() const;
    QVariantMap analysis() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void back();
    Q_INVOKABLE void analyze();
    // The page goes to the scenario (or the practice home) before the store is asked.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void copyTranscript() const;
    Q_INVOKABLE void copyPrompt() const;

signals:
    void storeChanged();
    void sessionIdChanged();
    void changed();

private:
    void refresh();

    QPointer<RoleplayStore> store_;
    SelectionBinding* selection_ = nullptr;
    std::optional<QUuid> sessionId_;
    std::optional<RoleplaySession> session_;
    // The transcript's rows, made when first read (the card that shows them opens on request)
    // and kept until the segments change.
    mutable std::optional<QVariantList> segments_;
    QMetaObject::Connection connection_;
};

}  // namespace tessarine
