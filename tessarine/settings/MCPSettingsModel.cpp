#include "settings/MCPSettingsModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include "platform/Analytics.h"

namespace tessarine {

MCPSettingsModel::MCPSettingsModel(QObject* parent, MCPClientConnectors* connectors)
    : QAbstractListModel(parent), connectors_(connectors) {}

MCPClientConnectors& MCPSettingsModel::connectors() const {
    return connectors_ ? *connectors_ : MCPClientConnectors::shared();
}

int MCPSettingsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(MCPClients::allCases().size());
}

QHash<int, QByteArray> MCPSettingsModel::roleNames() const {
    return {{ClientRole, "client"},
            {NameRole, "name"},
            {StatusRole, "status"},
            {ActiveRole, "active"},
            {ControlRole, "control"}};
}

QVariant MCPSettingsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MCPClient client = MCPClients::allCases().at(index.row());
    switch (role) {
        case ClientRole:
            return MCPClients::rawValue(client);
        case Qt::DisplayRole:
        case NameRole:
            return MCPClients::displayName(client);
        case StatusRole:
            return statusText(client);
        case ActiveRole:
            return states_.value(client, MCPConnectionState::NotInstalled) ==
                   MCPConnectionState::Connected;
        case ControlRole:
            return control(client);
        default:
            return {};
    }
}

QString MCPSettingsModel::statusText(MCPClient client) const {
    if (const auto note = notes_.constFind(client); note != notes_.constEnd())
        return *note;
    const auto state = states_.constFind(client);
    if (state == states_.constEnd())
        return tr("Checking…");
    switch (*state) {
        case MCPConnectionState::NotInstalled:
            return tr("Not installed on this computer.");
        case MCPConnectionState::Disconnected:
            return tr("Adds the archive to %1's own config. Relaunch it afterwards.")
                .arg(MCPClients::displayName(client));
        case MCPConnectionState::Connected:
            break;
    }
    return tr("Connected. The client reads its config at launch, so relaunch it after changes.");
}

QString MCPSettingsModel::control(MCPClient client) const {
    if (busy_.contains(client))
        return QStringLiteral("spinner");
    const auto state = states_.constFind(client);
    if (state == states_.constEnd())
        return {};
    switch (*state) {
        case MCPConnectionState::Disconnected:
            return QStringLiteral("connect");
        case MCPConnectionState::Connected:
            return QStringLiteral("disconnect");
        case MCPConnectionState::NotInstalled:
            break;
    }
    return {};
}

void MCPSettingsModel::changed(MCPClient client) {
    const QModelIndex at = index(int(MCPClients::allCases().indexOf(client)));
    emit dataChanged(at, at);
}

void MCPSettingsModel::refresh() {
    for (MCPClient client : MCPClients::allCases())
        readState(client);
}

QCoro::Task<> MCPSettingsModel::readState(MCPClient client) {
    QPointer<MCPSettingsModel> self(this);
    const MCPConnectionState state = co_await connectors().connectionState(client);
    if (!self)
        co_return;
    states_.insert(client, state);
    changed(client);
}

void MCPSettingsModel::toggle(const QString& raw) {
    for (MCPClient client : MCPClients::allCases()) {
        if (MCPClients::rawValue(client) != raw)
            continue;
        const QString now = control(client);
        if (now == u"connect" || now == u"disconnect")
            act(client, now == u"connect");
    }
}

QCoro::Task<> MCPSettingsModel::act(MCPClient client, bool connecting) {
    QPointer<MCPSettingsModel> self(this);
    MCPClientConnectors& connectors = this->connectors();
    busy_.insert(client);
    notes_.remove(client);
    changed(client);
    std::optional<QString> failure;
    try {
        if (connecting)
            co_await connectors.connect(client);
        else
            co_await connectors.disconnect(client);
    } catch (const Error& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        notes_.insert(client, *failure);
    } else {
        Analytics::capture(connecting ? QStringLiteral("mcp_client_connected")
                                      : QStringLiteral("mcp_client_disconnected"),
                           QVariantMap{{u"client"_qs, MCPClients::rawValue(client)}});
    }
    changed(client);
    const MCPConnectionState state = co_await connectors.connectionState(client);
    if (!self)
        co_return;
    states_.insert(client, state);
    busy_.remove(client);
    changed(client);
}

void MCPSettingsModel::copyCommand() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(commandLine());
    }
    copied_ = true;
    emit copiedChanged();
    // Every copy schedules its own reset and none is cancelled: the first one ends the check mark.
    QTimer::singleShot(copiedMs, this, [this] {
        if (!copied_)
            return;
        copied_ = false;
        emit copiedChanged();
    });
}

}  // namespace tessarine

#include "moc_MCPSettingsModel.cpp"
