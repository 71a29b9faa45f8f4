#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

#include "calendar/CalendarSelectionStore.h"

namespace tessarine {

// The behaviour behind the calendar connection prompt: the tap starts a dedicated connection
// on the selection store, the spinner runs until the store reports an outcome (a failure text,
// or "calendarConnectionChanged" after the browser came back), and a connection started here
// that ends without a failure is announced with `calendarConnected`.
class CalendarConnectionPrompt : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The shared store unless one is given before the prompt is complete.
    Q_PROPERTY(
        tessarine::CalendarSelectionStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString source MEMBER source_ NOTIFY sourceChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    Q_PROPERTY(QString connectError READ connectError NOTIFY connectErrorChanged)

public:
    explicit CalendarConnectionPrompt(QObject* parent = nullptr);

    CalendarSelectionStore* store() const { return store_; }
    void setStore(CalendarSelectionStore* store);
    bool isConnecting() const { return isConnecting_; }
    QString connectError() const { return store_ ? store_->connectErrorText() : QString(); }

    // The prompt came on screen: "calendar_cta_shown" with its source.
    Q_INVOKABLE void appeared();
    // The connect button: "calendar_cta_tapped", the spinner, and a new connection (also while
    // one is already under way).
    Q_INVOKABLE void tap();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void storeChanged();
    void sourceChanged();
    void isConnectingChanged();
    void connectErrorChanged();
    void calendarConnected();

private:
    void setConnecting(bool value);
    void storeErrorChanged();
    void connectionChanged();

    QPointer<CalendarSelectionStore> store_;
    QMetaObject::Connection storeConnection_;
    QString source_;
    bool isConnecting_ = false;
};

}  // namespace tessarine
