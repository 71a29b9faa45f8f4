#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

#include "meetingpage/sections/AIClientConnections.h"
#include "meetingpage/sections/DeepLinkOpener.h"
#include "settings/MCPClient.h"

class QUrl;

namespace tessarine {

class IAppLauncher;

// The sheet for a question about a meeting kept only on this computer: the coach chat cannot see
// it, so the question goes to an AI app connected to the local archive, with the prompt filled
// in through the app's chat link, on the clipboard with the app opened, or for the user to paste.
class LocalChatSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString meetingTitle MEMBER meetingTitle_ NOTIFY promptChanged)
    Q_PROPERTY(QString dateText MEMBER dateText_ NOTIFY promptChanged)
    Q_PROPERTY(QString question MEMBER question_ NOTIFY promptChanged)
    Q_PROPERTY(tessarine::DeepLinkOpener* links MEMBER links_ NOTIFY promptChanged)
    // Which AI clients read the local archive; none: no client counts as connected.
    Q_PROPERTY(
        tessarine::AIClientConnections* connections MEMBER connections_ NOTIFY connectionsChanged)
    Q_PROPERTY(QString promptText READ promptText NOTIFY promptChanged)
    Q_PROPERTY(bool checked READ checked NOTIFY connectionsChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    // {client (raw value), name, line} per connected client, in the clients' order.
    Q_PROPERTY(QVariantList statusRows READ statusRows NOTIFY connectionsChanged)
    // {client, title, primary} of the "Ask in" buttons; empty: "Set up MCP".
    Q_PROPERTY(QVariantList askButtons READ askButtons NOTIFY connectionsChanged)

public:
    explicit LocalChatSheetModel(QObject* parent = nullptr);

    // What the sheet does outside itself; the defaults are the desktop's.
    struct Environment {
        std::function<void(const QString&)> setClipboard;
        std::function<void(const QUrl&)> openUrl;
        IAppLauncher* launcher = nullptr;
    };
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }

    QString promptText() const;
    bool checked() const { return checked_; }
    bool copied() const { return copied_; }
    const QList<MCPClient>& connected() const { return connected_; }
    std::optional<MCPClient> primaryClient() const;
    QString statusLine(MCPClient client) const;
    QVariantList statusRows() const;
    QVariantList askButtons() const;

    // The appear action: asks the six clients in turn; the answer is dropped once the sheet went.
    Q_INVOKABLE void checkConnections();
    QCoro::Task<> checkConnectionsTask();
    Q_INVOKABLE void copyPrompt();
    // Hands the prompt to the client of that raw value, records it and asks the sheet to close.
    Q_INVOKABLE void handOff(const QString& client);
    Q_INVOKABLE void openMCPSettings();

    static constexpr int copiedMs = 2000;

signals:
    void promptChanged();
    void connectionsChanged();
    void copiedChanged();
    void closeRequested();

private:
    void setClipboard(const QString& text) const;

    QString meetingTitle_;
    QString dateText_;
    QString question_;
    QPointer<DeepLinkOpener> links_;
    QPointer<AIClientConnections> connections_;
    Environment environment_;
    QList<MCPClient> connected_;
    bool checked_ = false;
    bool copied_ = false;
};

}  // namespace tessarine
