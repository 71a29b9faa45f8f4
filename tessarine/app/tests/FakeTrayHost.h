#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessarine::testing {

// org.kde.StatusNotifierWatcher as a desktop's panel keeps it: items register with it, and it
// says a host is there to show them.
class FakeTrayHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    FakeTrayHost();
    ~FakeTrayHost() override;
    bool isPublished() const { return published_; }

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items_; }
    // The bus name of the item a process registered, once it has.
    std::optional<QString> itemOf(qint64 pid) const;

public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);

private:
    bool published_ = false;
    QStringList items_;
};

}  // namespace tessarine::testing
