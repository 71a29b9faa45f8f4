#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace tessarine {

// A deletion asked for on a meeting's page that failed. The page has gone home before the store
// answers, so the main window shows the failure; it clears it when the alert closes.
class MeetingDeletionAlert : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

public:
    static MeetingDeletionAlert& shared();
    static MeetingDeletionAlert* create(QQmlEngine*, QJSEngine*);

    const QString& failure() const { return failure_; }
    void report(const QString& failure);
    Q_INVOKABLE void clear() { report(QString()); }

Q_SIGNALS:
    void failureChanged();

private:
    using QObject::QObject;
    QString failure_;
};

}  // namespace tessarine
