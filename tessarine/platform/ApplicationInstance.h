#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace tessarine {

// One running application per user: the first launch listens on a local socket, and a later
// launch hands the links it was started with (a "tessarine://..." link opened from the browser)
// and its commands (the desktop entry's "Quit Completely" action) to it and ends. Only
// processes of the same user are heard.
class ApplicationInstance : public QObject {
    Q_OBJECT

public:
    // $XDG_RUNTIME_DIR/tessarine.sock (private to the user), else "instance.sock" in a 0700
    // folder of the user's own in the temporary folder ("tessarine-<uid>"), or in the data root
    // when that folder is not the user's; in the data root too when TESSARINE_DATA_ROOT names
    // one.
    static QString defaultServerName();
    // The arguments that are links of the application's scheme, in order.
    static QStringList linksFromArguments(const QStringList& arguments);
    // The commands among the arguments: "--quit-completely" gives quitCompletelyCommand.
    static QStringList commandsFromArguments(const QStringList& arguments);
    static inline const QString quitCompletelyCommand = QStringLiteral("quit-completely");

    explicit ApplicationInstance(QString serverName = defaultServerName(),
                                 QObject* parent = nullptr);
    ~ApplicationInstance() override;

    // Gives `links` and `commands` (neither: just "come to the front") to a running instance;
    // true when one took them, and this process should then end.
    bool handToRunningInstance(const QStringList& links, const QStringList& commands = {},
                               int timeoutMs = 2000) const;
    // Becomes the running instance; false when another one holds the name. The same as claim()
    // and then serve().
    bool listen();
    // Takes the name with plain system calls, so that a launch holds it before its window at
    // almost no cost: from here a later launch finds this one running, and what it hands over
    // waits in the socket until serve(). False when another instance holds the name.
    bool claim();
    // Starts reading what later launches hand over on the claimed name, those that came since
    // claim() first; false when nothing was claimed or the name cannot be served.
    bool serve();
    bool isListening() const;

signals:
    void linkReceived(const QString& link);
    void commandReceived(const QString& command);
    void activationRequested();

private:
    void accept();
    void read(QLocalSocket* socket);

    QString serverName_;
    QLocalServer* server_ = nullptr;
    int lockDescriptor_ = -1;     // held (flock) while this is the running instance
    int claimedDescriptor_ = -1;  // the bound, listening socket until the server takes it
};

}  // namespace tessarine
