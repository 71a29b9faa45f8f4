#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <QCoroQmlTask>
#include <QCoroTask>
#include <array>
#include <optional>

#include "foundation/BYOKSettings.h"
#include "localai/ChatGPTPlanEngine.h"

namespace tessarine {

// What the provider section of the Models & AI page shows and does: the chosen provider of
// private mode, its model, its key (never shown, only whether one is held), the custom server's
// address, and for the ChatGPT plan what the coding-agent tool says of itself.
//
// The fields are the section's own while it is on screen, but for the address, which follows a
// write from elsewhere (the engine of this computer's model on a new port); every edit of the
// model or the address is stored at once, untrimmed. Every change redraws the section, and each
// redraw asks the readiness of all seven providers afresh: a saved key or a typed address shows in
// its tile at once. Readiness never waits (the key store's in-memory record, file metadata, the
// address).
class BYOKSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Raw values and display names of the tiles, in catalogue order.
    Q_PROPERTY(QStringList providers READ providers CONSTANT)
    Q_PROPERTY(QStringList providerNames READ providerNames CONSTANT)
    // Per tile, in the same order, as of the last redraw.
    Q_PROPERTY(QVariantList readiness READ readinessList NOTIFY changed)
    Q_PROPERTY(QStringList tileStatus READ tileStatus NOTIFY changed)

    Q_PROPERTY(QString provider READ providerRaw NOTIFY changed)
    Q_PROPERTY(QString providerName READ providerName NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString modelPlaceholder READ modelPlaceholder NOTIFY changed)
    Q_PROPERTY(QString keyInput READ keyInput WRITE setKeyInput NOTIFY changed)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY changed)
    Q_PROPERTY(bool canSaveKey READ canSaveKey NOTIFY changed)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY changed)
    Q_PROPERTY(QString keyNote READ keyNote NOTIFY changed)
    Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY changed)
    Q_PROPERTY(QString serverPlaceholder READ serverPlaceholder CONSTANT)
    Q_PROPERTY(bool isCheckingPlan READ isCheckingPlan NOTIFY changed)
    Q_PROPERTY(bool planConnected READ planConnected NOTIFY changed)
    Q_PROPERTY(QString planStatusText READ planStatusText NOTIFY changed)
    Q_PROPERTY(QString privacyNote READ privacyNote NOTIFY changed)

public:
    explicit BYOKSettingsModel(QObject* parent = nullptr);

    static QStringList providers();
    static QStringList providerNames();
    // The readiness of every provider, in catalogue order.
    static std::array<bool, allBYOKProviders.size()> readinessOfAll();
    // The tile's status line.
    static QString statusText(BYOKProvider provider, bool ready);
    static QString planStatusText(const std::optional<ChatGPTPlanEngine::Status>& status);
    static QString privacyNote(BYOKProvider provider);

    QVariantList readinessList() const;
    QStringList tileStatus() const;
    BYOKProvider provider() const { return provider_; }
    QString providerRaw() const { return toString(provider_); }
    QString providerName() const { return displayName(provider_); }
    const QString& model() const { return model_; }
    void setModel(const QString& model);
    QString modelPlaceholder() const;
    const QString& keyInput() const { return keyInput_; }
    void setKeyInput(const QString& key);
    QString keyPlaceholder() const { return tessarine::keyPlaceholder(provider_); }
    bool canSaveKey() const;
    bool hasKey() const { return hasKey_; }
    QString keyNote() const;
    const QString& serverURL() const { return serverURL_; }
    void setServerURL(const QString& url);
    static QString serverPlaceholder() { return QStringLiteral("http://localhost:11434/v1"); }
    bool isCheckingPlan() const { return isCheckingPlan_; }
    bool planConnected() const;
    QString planStatusText() const { return planStatusText(planStatus_); }
    QString privacyNote() const { return privacyNote(provider_); }

    // Refills the fields from the settings; each time the section comes into view and after
    // every action. Asks the plan's status the first time the plan is shown.
    Q_INVOKABLE void load();
    // A tile press, also on the tile already chosen.
    Q_INVOKABLE void select(const QString& providerRaw);
    // The "Save" button and Return in the key field. A refused key changes nothing.
    Q_INVOKABLE QCoro::QmlTask saveKey() { return saveKeyTask(); }
    QCoro::Task<> saveKeyTask();
    // Failures are ignored: the row then shows what the key store holds.
    Q_INVOKABLE QCoro::QmlTask removeKey() { return removeKeyTask(); }
    QCoro::Task<> removeKeyTask();
    // One check at a time; the earlier answer stays on screen while it runs.
    Q_INVOKABLE void refreshPlanStatus();

signals:
    void changed();

private:
    bool changeModel(const QString& model);
    bool changeServerURL(const QString& url);
    void followServerURL();
    void redraw();
    QCoro::Task<> checkPlan();

    BYOKProvider provider_;
    QString model_;
    QString keyInput_;
    bool hasKey_ = false;
    QString serverURL_;
    std::optional<ChatGPTPlanEngine::Status> planStatus_;
    bool isCheckingPlan_ = false;
    bool isSavingKey_ = false;
    std::array<bool, allBYOKProviders.size()> readiness_{};
};

}  // namespace tessarine
