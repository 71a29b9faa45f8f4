/*
 * Carries a question about a local meeting to an AI client. checkConnections() asks the clients
 * one after another and stores the connected ones, from which the status rows and the buttons are
 * derived; handOff() then delivers the prompt and asks the sheet to close. Status lines and
 * hand-off test the ways of delivery in the same order: a chat link first, then the clipboard with
 * the app launched, then the clipboard alone. Change that order in both places, or the sheet
 * announces something other than what happens.
 */
#include "meetingpage/sections/LocalChatSheetModel.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/sections/CoachingTexts.h"
#include "platform/Analytics.h"
#include "platform/AppLauncher.h"
#include "settings/SettingsPage.h"

namespace tessarine {

LocalChatSheetModel::LocalChatSheetModel(QObject* parent) : QObject(parent) {}

QString LocalChatSheetModel::promptText() const {
    return AskAboutMeeting::localPromptText(meetingTitle_, dateText_, question_);
}

// Two passes, so that a client with a chat link beats an earlier one that has just a desktop
// entry: for connected clients [entry only, link] the second is chosen. The "x" stands in for a
// question, as only the presence of a link matters here.
std::optional<MCPClient> LocalChatSheetModel::primaryClient() const {
    for (MCPClient c : connected_)
        if (MCPClients::chatURL(c, u"x"_qs))
            return c;
    for (MCPClient c : connected_)
        if (MCPClients::appDesktopEntry(c))
            return c;
    return std::nullopt;
}

QString LocalChatSheetModel::statusLine(MCPClient client) const {
    QString line = MCPClients::displayName(client);
    if (MCPClients::chatURL(client, u"x"_qs))
        return line + tr(" is connected. Opens with your question filled in.");
    if (MCPClients::appDesktopEntry(client))
        return line + tr(" is connected. Opens with the prompt on your clipboard.");
    return line + tr(" is connected. Copy the prompt and paste it there.");
}

QVariantList LocalChatSheetModel::statusRows() const {
    QVariantList rows;
    for (MCPClient c : connected_)
        rows << QVariantMap{{u"client"_qs, MCPClients::rawValue(c)}, {u"line"_qs, statusLine(c)}};
    return rows;
}

QVariantList LocalChatSheetModel::askButtons() const {
    QVariantList buttons;
    const auto primary = primaryClient();
    if (!primary)
        return buttons;
    const auto button = [](MCPClient c, bool isPrimary) {
        return QVariantMap{{u"client"_qs, MCPClients::rawValue(c)},
                           {u"title"_qs, tr("Ask in ") + MCPClients::displayName(c)},
                           {u"primary"_qs, isPrimary}};
    };
    buttons << button(*primary, true);
    // Further buttons need a desktop entry. A connected client with neither link nor entry shows
    // up in the status rows alone, where its line says to paste the prompt.
    for (MCPClient c : connected_)
        if (c != *primary && MCPClients::appDesktopEntry(c))
            buttons << button(c, false);
    return buttons;
}

void LocalChatSheetModel::checkConnections() {
    checkConnectionsTask();
}

QCoro::Task<> LocalChatSheetModel::checkConnectionsTask() {
    QPointer<LocalChatSheetModel> self(this);
    QList<MCPClient> found;
    for (MCPClient c : MCPClients::allCases()) {
        // Read again on each turn, since the property may change or its object may go while an
        // answer is awaited. Without one the loop ends and the clients found so far count.
        QPointer<AIClientConnections> connections = connections_;
        if (!connections)
            break;
        const MCPConnectionState state = co_await connections->connectionState(c);
        // No member may be touched after the wait until this check has passed.
        if (!self)
            co_return;
        if (state == MCPConnectionState::Connected)
            found << c;
    }
    // Replaced in one step at the end, so the views never see a half-finished round.
    connected_ = found;
    checked_ = true;
    emit connectionsChanged();
}

void LocalChatSheetModel::setClipboard(const QString& text) const {
    if (environment_.setClipboard)
        return environment_.setClipboard(text);
    MeetingPageStyle::copyToPasteboard(text);
}

void LocalChatSheetModel::copyPrompt() {
    setClipboard(promptText());
    copied_ = true;
    emit copiedChanged();
    // Every use schedules its own reset, none is cancelled: the first one ends the check mark.
    QTimer::singleShot(copiedMs, this, [this] {
        if (!copied_)
            return;
        copied_ = false;
        emit copiedChanged();
    });
}

void LocalChatSheetModel::handOff(const QString& raw) {
    std::optional<MCPClient> client;
    for (MCPClient c : MCPClients::allCases())
        if (MCPClients::rawValue(c) == raw)
            client = c;
    if (!client)
        return;
    const QString text = promptText();
    if (const auto link = MCPClients::chatURL(*client, text)) {
        // The cast to void gives both branches one type, as QDesktopServices::openUrl returns a
        // bool.
        environment_.openUrl ? environment_.openUrl(*link) : void(QDesktopServices::openUrl(*link));
    } else {
        // The clipboard is filled before the launch, so the prompt is ready to paste when the app
        // appears.
        setClipboard(text);
        if (const auto entry = MCPClients::appDesktopEntry(*client)) {
            IAppLauncher& launcher =
                environment_.launcher ? *environment_.launcher : DesktopEntryLauncher::shared();
            launcher.launch(*entry);
        }
    }
    Analytics::capture(u"meeting_chat_mcp_handoff"_qs, QVariantMap{{u"client"_qs, raw}});
    emit closeRequested();
}

void LocalChatSheetModel::openMCPSettings() {
    emit closeRequested();
    // The page is set before the link is opened, so that Settings can find it when it comes up.
    SettingsPages::setPending(SettingsPage::MCP);
    if (links_)
        links_->open(DeepLinkDestination::page(DeepLinkDestination::Kind::Settings));
}

}  // namespace tessarine

#include "moc_LocalChatSheetModel.cpp"
