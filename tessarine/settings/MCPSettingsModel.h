#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QSet>

#include <QCoroTask>

#include "settings/MCPClient.h"

namespace tessarine {

// The rows of the MCP settings page: one per AI client, in the clients' order, each with its
// status line and the one control it offers. States are asked of the connectors (whose file
// and process work stays off the GUI thread) every time the page is shown, all six at once;
// a row changes as soon as its own answer comes.
class MCPSettingsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString commandLine READ commandLine CONSTANT)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    enum Role { ClientRole = Qt::UserRole + 1, NameRole, StatusRole, ActiveRole, ControlRole };
    static constexpr int copiedMs = 2000;

    // The shared connectors unless others are given (not owned).
    explicit MCPSettingsModel(QObject* parent = nullptr, MCPClientConnectors* connectors = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString commandLine() const { return MCPClientConnectors::commandLine(); }
    bool copied() const { return copied_; }

    // Asks every client's state again; values already read stay until replaced.
    Q_INVOKABLE void refresh();
    // "Connect" or "Disconnect" of a row, by the client's raw value; ignored while it is busy.
    Q_INVOKABLE void toggle(const QString& client);
    // Puts the command line on the clipboard; `copied` holds for two seconds.
    Q_INVOKABLE void copyCommand();

    // "Checking…", "Not installed on this computer.", ... or the row's failure note.
    QString statusText(MCPClient client) const;
    // "spinner", "connect", "disconnect" or "" (nothing).
    QString control(MCPClient client) const;

signals:
    void copiedChanged();

private:
    QCoro::Task<> readState(MCPClient client);
    QCoro::Task<> act(MCPClient client, bool connecting);
    void changed(MCPClient client);
    MCPClientConnectors& connectors() const;

    MCPClientConnectors* connectors_;
    QHash<MCPClient, MCPConnectionState> states_;
    QSet<MCPClient> busy_;
    QHash<MCPClient, QString> notes_;
    bool copied_ = false;
};

}  // namespace tessarine
