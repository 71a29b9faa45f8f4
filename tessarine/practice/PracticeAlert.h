#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace tessarine {

// A practice change that failed after its page had moved on (a deletion runs after the page has
// gone back to the list; a creation closes its sheet first). The main window shows the store's
// message under the title; closing the alert clears it.
class PracticeAlert : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title NOTIFY failureChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

public:
    static PracticeAlert& shared();
    static PracticeAlert* create(QQmlEngine*, QJSEngine*);

    const QString& title() const { return title_; }
    const QString& failure() const { return failure_; }
    void report(const QString& title, const QString& failure);
    Q_INVOKABLE void clear() { report(QString(), QString()); }

Q_SIGNALS:
    void failureChanged();

private:
    using QObject::QObject;
    QString title_;
    QString failure_;
};

}  // namespace tessarine
