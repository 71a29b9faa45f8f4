#pragma once

// The local stand-in of the backend on a free loopback port, with a client of it signed in the
// way a user signs in (the local sign-in page, its form and the redirects back), for benchmarks
// of what the application does over its real wire format.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <memory>

#include "LocalBackend.h"
#include "TaskRun.h"
#include "backend/BackendClient.h"

namespace tessarine::benchsupport {

struct SignedInLoopback {
    localbackend::LocalBackend backend;
    std::unique_ptr<BackendClient> client;
    QNetworkAccessManager browser;

    // `keychainService`: where the session is kept; the application's own name lets a launched
    // application find it.
    explicit SignedInLoopback(QString keychainService = QStringLiteral("Tessarine.Bench")) {
        backend.listen();
        BackendOptions options;
        options.url = backend.url();
        options.anonKey = backend.anonKey();
        options.keychainService = std::move(keychainService);
        client = std::make_unique<BackendClient>(options);
        browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        OAuthOptions oauth;
        oauth.provider = QStringLiteral("google");
        run(client->auth().signInWithOAuth(oauth, [this](QUrl url) { return browse(url); }));
    }
    ~SignedInLoopback() {
        run([this]() -> QCoro::Task<bool> {
            co_await client->auth().signOut();
            co_return true;
        }());
    }

    // The browser's part of a local sign-in.
    QCoro::Task<QUrl> browse(QUrl authorize) {
        std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(authorize)));
        co_await page.get();
        const auto flow = QRegularExpression(QStringLiteral("name=\"flow_id\" value=\"([^\"]+)\""))
                              .match(QString::fromUtf8(page->readAll()));
        QNetworkRequest post(backend.url().resolved(QUrl(QStringLiteral("auth/v1/local/sign-in"))));
        post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("flow_id"), flow.captured(1));
        form.addQueryItem(QStringLiteral("email"), QStringLiteral("bench@example.com"));
        std::unique_ptr<QNetworkReply> signedIn(
            browser.post(post, form.toString(QUrl::FullyEncoded).toUtf8()));
        co_await signedIn.get();
        QUrl next = QUrl::fromEncoded(signedIn->rawHeader("Location"));
        while (next.scheme() == u"http") {
            std::unique_ptr<QNetworkReply> hop(browser.get(QNetworkRequest(next)));
            co_await hop.get();
            next = QUrl::fromEncoded(hop->rawHeader("Location"));
        }
        co_return next;
    }
};

}  // namespace tessarine::benchsupport
