#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tessarine {

// The stored processing mode for views that follow it live: `ProcessingModeSetting.isPrivate`
// changes as soon as any part of the application writes the setting.
class ProcessingModeSetting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The stored text, "cloud" when nothing is stored.
    Q_PROPERTY(QString modeRaw READ modeRaw NOTIFY changed)
    Q_PROPERTY(bool isPrivate READ isPrivate NOTIFY changed)

public:
    explicit ProcessingModeSetting(QObject* parent = nullptr);

    QString modeRaw() const;
    bool isPrivate() const;

signals:
    void changed();
};

}  // namespace tessarine
