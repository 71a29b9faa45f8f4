#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <functional>
#include <memory>

#include "backend/AuthClient.h"
#include "foundation/Cancellation.h"

namespace tessarine {

class BackendClient;

// Whether the user is signed in to the hosted backend, for the whole application: follows the
// backend client's session events, signs in with Google through the browser (with read-only
// calendar access), hands the provider's tokens to the backend and signs out. The session
// itself stays with the backend client.
class AuthStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the application")
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    struct Options {
        // How long the stored session may take to resolve before the sign-in screen shows.
        double sessionResolutionSeconds = 10;
        // Opens the provider's sign-in page; the desktop's default browser unless replaced.
        std::function<void(const QUrl&)> openBrowser;
        // Where the calendar scope lives (the scope is this + "/auth/calendar.readonly").
        QString providerApiHost = QStringLiteral("https://www.googleapis.com");
        // Run after a successful sign-out: the calendar service's cache invalidation.
        std::function<void()> invalidateCalendarCache;
        // The archive-server process never resolves a session.
        bool archiveServerMode = false;
    };

    static Options defaultOptions();

    explicit AuthStore(BackendClient& client, Options options = defaultOptions(),
                       QObject* parent = nullptr);
    ~AuthStore() override;

    bool isAuthenticated() const { return isAuthenticated_; }
    bool isLoading() const { return isLoading_; }
    // Empty when there is none.
    QString errorMessage() const { return errorMessage_; }
    // Whether a sign-in waits for the browser to come back.
    bool isWaitingForCallback() const { return static_cast<bool>(oauthContinuation_); }

    // Never fails to its caller: the outcome shows in isAuthenticated and errorMessage.
    QCoro::Task<> signInWithGoogle();
    // A link of the application's scheme, as text: the scheme must be exactly "tessarine".
    Q_INVOKABLE void handleOpenURL(const QString& link);
    QCoro::Task<> signOut();

    // The sign-in screen's button: "signin_started", then a sign-in that runs on its own.
    Q_INVOKABLE void startSignInFromButton();
    Q_INVOKABLE void startSignOut();

    // The scope string asked for with the sign-in.
    QString calendarScope() const;

signals:
    void isAuthenticatedChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    // A sign-in has finished: its session is in use and the provider's tokens have been handed
    // to the backend, so what the backend reads of the user's calendar can be asked for now.
    void signedIn();

private:
    class CallbackWait;

    QCoro::Task<> watchSessionResolution();
    QCoro::Task<> listen(std::shared_ptr<AuthStateStream> stream);
    QCoro::Task<> apply(AuthStateChange change);
    QCoro::Task<QUrl> launchFlow(QUrl address);
    QCoro::Task<> storeProviderTokens(AuthSession session);

    void setAuthenticated(bool value);
    void setLoading(bool value);
    void setErrorMessage(const QString& value);

    BackendClient& client_;
    Options options_;
    bool isAuthenticated_ = false;
    bool isLoading_ = true;
    QString errorMessage_;
    std::shared_ptr<CallbackWait> oauthContinuation_;
    CancellationSource lifetime_;
};

}  // namespace tessarine
