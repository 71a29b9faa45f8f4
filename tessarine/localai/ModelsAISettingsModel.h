#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "localai/LocalLanguageModel.h"

namespace tessarine {

// The private-mode switch of the Models & AI page. The switch's position is the page's own: it
// starts from the stored mode, is set to it again each time the page is shown, and only a change
// the user makes writes the mode. Whether private mode can already write notes is asked afresh on
// every redraw. The lock (a recording runs or is being processed) is the view's, which observes
// the application state.
class ModelsAISettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isOfflineMode READ isOfflineMode WRITE setOfflineMode NOTIFY changed)
    Q_PROPERTY(bool isPrivateModeReady READ isPrivateModeReady NOTIFY readinessChanged)
    // Private Mode's language model on this computer: the shared one unless one is given.
    Q_PROPERTY(tessarine::LocalLanguageModel* languageModel READ languageModel WRITE
                   setLanguageModel NOTIFY languageModelChanged)
    // Turning Private Mode on with the model not made asks before anything is fetched.
    Q_PROPERTY(bool asksToDownload READ asksToDownload WRITE setAsksToDownload NOTIFY changed)

public:
    explicit ModelsAISettingsModel(QObject* parent = nullptr);

    bool isOfflineMode() const { return isOfflineMode_; }
    // The user's change: writes the mode and records "local_ai_mode_changed" with the mode read
    // back; the same position again does nothing.
    void setOfflineMode(bool offline);
    static bool isPrivateModeReady();

    // Each time the page appears: the switch follows the stored mode, sending nothing.
    Q_INVOKABLE void shown();
    // Something the readiness depends on changed (the provider section's settings).
    Q_INVOKABLE void redraw();

    LocalLanguageModel* languageModel() const;
    void setLanguageModel(LocalLanguageModel* model);
    bool asksToDownload() const { return asksToDownload_; }
    void setAsksToDownload(bool asks);

signals:
    void changed();
    void readinessChanged();
    void languageModelChanged();

private:
    bool isOfflineMode_;
    bool asksToDownload_ = false;
    QPointer<LocalLanguageModel> languageModel_;
};

}  // namespace tessarine
