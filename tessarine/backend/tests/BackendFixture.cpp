/*
 * Gives each test a fresh local backend with a client, and plays the browser's part in an OAuth
 * sign-in. signIn() passes browse() to the client as the callback for the authorize address;
 * browse() submits the page's form and follows the redirects, and the link it returns lets the
 * client finish the flow. The clients of one fixture share a keychain name, which TearDown relies
 * on when it signs out before destroying the client and the backend.
 */
#include "BackendFixture.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include <QCoroNetworkReply>

#include "TestSupport.h"

namespace tessarine::testing {

// The order matters: makeClient() reads the backend's address, so the backend must be listening
// first. If listen() fails, the assertion returns early and client stays null.
void BackendTest::SetUp() {
    backend = std::make_unique<localbackend::LocalBackend>(backendOptions);
    ASSERT_TRUE(backend->listen());
    // A new UUID for each test keeps concurrent or aborted runs from seeing one another's
    // sessions.
    keychainService =
        QStringLiteral("Tessarine.Tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // browse() reads the Location header of each answer itself, and the last one names a scheme
    // the network manager cannot fetch.
    browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client = makeClient();
}

void BackendTest::TearDown() {
    // Leaves no keychain item behind.
    if (client && client->auth().currentSession()) {
        // A test may end with a session the backend no longer honours, so a failed sign-out here
        // does not fail the test.
        try {
            awaitTask(client->auth().signOut());
        } catch (...) {
        }
    }
    client.reset();
    backend.reset();
}

std::unique_ptr<BackendClient> BackendTest::makeClient(double timeoutSeconds) {
    BackendOptions options;
    options.url = backend->url();
    options.anonKey = backend->anonKey();
    options.keychainService = keychainService;
    options.requestTimeoutSeconds = timeoutSeconds;
    return std::make_unique<BackendClient>(options);
}

// Both parameters are taken by value because a coroutine outlives the call that started it, and
// references to temporaries would dangle after the first co_await.
QCoro::Task<QUrl> BackendTest::browse(QUrl authorizeURL, QString email) {
    std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(authorizeURL)));
    co_await page.get();
    const QString html = QString::fromUtf8(page->readAll());
    const auto match =
        QRegularExpression(QStringLiteral("name=\"flow_id\" value=\"([^\"]+)\"")).match(html);
    const auto action =
        QRegularExpression(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\"")).match(html);
    // An error page has neither field, so its text goes into the exception to show what came back.
    if (!match.hasMatch() || !action.hasMatch())
        throw std::runtime_error("no sign-in form: " + html.toStdString());

    // Where a browser posts the form: its action taken relative to the page.
    QNetworkRequest post(authorizeURL.resolved(QUrl(action.captured(1))));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("flow_id"), match.captured(1));
    form.addQueryItem(QStringLiteral("email"), email);
    std::unique_ptr<QNetworkReply> signedIn(
        browser.post(post, form.toString(QUrl::FullyEncoded).toUtf8()));
    co_await signedIn.get();
    QUrl next = QUrl::fromEncoded(signedIn->rawHeader("Location"));
    // The provider sends the browser to the backend's return page, which sends it on to the
    // application's own scheme.
    while (next.scheme() == u"http") {
        std::unique_ptr<QNetworkReply> hop(browser.get(QNetworkRequest(next)));
        co_await hop.get();
        // An answer without a Location header gives an empty URL, whose scheme is not http, so the
        // loop ends there too.
        next = QUrl::fromEncoded(hop->rawHeader("Location"));
    }
    co_return next;
}

AuthSession BackendTest::signIn(BackendClient& target, const QString& email) {
    OAuthOptions options;
    options.provider = QStringLiteral("google");
    // The address is captured by value and copied again into the parameter of browse(), so the
    // running task does not depend on the caller's string.
    return awaitTask(target.auth().signInWithOAuth(
        options, [this, email](QUrl url) { return browse(url, email); }));
}

QString kindName(BackendErrorKind kind) {
    // With no default branch, compilers can warn when a new kind is missing here. The empty string
    // below covers values outside the enumeration.
    switch (kind) {
        case BackendErrorKind::NotConfigured:
            return QStringLiteral("NotConfigured");
        case BackendErrorKind::NotAuthenticated:
            return QStringLiteral("NotAuthenticated");
        case BackendErrorKind::Transport:
            return QStringLiteral("Transport");
        case BackendErrorKind::Timeout:
            return QStringLiteral("Timeout");
        case BackendErrorKind::Http:
            return QStringLiteral("Http");
        case BackendErrorKind::Relay:
            return QStringLiteral("Relay");
        case BackendErrorKind::Request:
            return QStringLiteral("Request");
        case BackendErrorKind::Auth:
            return QStringLiteral("Auth");
        case BackendErrorKind::Decoding:
            return QStringLiteral("Decoding");
        case BackendErrorKind::Cancelled:
            return QStringLiteral("Cancelled");
    }
    return {};
}

}  // namespace tessarine::testing
