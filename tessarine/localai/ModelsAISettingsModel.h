#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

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
    Q_INVOKABLE void redraw() { emit readinessChanged(); }

signals:
    void changed();
    void readinessChanged();

private:
    bool isOfflineMode_;
};

}  // namespace tessarine
