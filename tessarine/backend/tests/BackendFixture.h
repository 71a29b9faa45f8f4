#pragma once

// A running local stand-in and a client pointed at it, with its own keychain item.

#include <QNetworkAccessManager>
#include <QUrl>

#include <gtest/gtest.h>
#include <QCoroTask>
#include <memory>

#include "LocalBackend.h"
#include "TestSupport.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"

namespace tessarine::testing {

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A client of the stand-in; clients made with the same fixture share the keychain item.
    std::unique_ptr<BackendClient> makeClient(double timeoutSeconds = 5);
    // The browser's part of a sign-in: the local page, its form, the redirects, up to the link
    // of the application's scheme.
    QCoro::Task<QUrl> browse(QUrl authorizeURL, QString email = QStringLiteral("ada@example.com"));
    // A full sign-in of `client`; returns the session.
    AuthSession signIn(BackendClient& client,
                       const QString& email = QStringLiteral("ada@example.com"));

    // What SetUp starts the stand-in with; a fixture's constructor may change it.
    localbackend::Options backendOptions;
    std::unique_ptr<localbackend::LocalBackend> backend;
    std::unique_ptr<BackendClient> client;
    QString keychainService;
    QNetworkAccessManager browser;
};

// Runs a task that must fail with a BackendError and returns it.
template <typename T>
BackendError expectBackendError(QCoro::Task<T>&& task, int timeoutMs = 20000) {
    try {
        if constexpr (std::is_void_v<T>) {
            awaitTask(std::move(task), timeoutMs);
        } else {
            (void)awaitTask(std::move(task), timeoutMs);
        }
    } catch (const BackendError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a BackendError";
    return BackendError(BackendErrorKind::Transport, QString());
}

QString kindName(BackendErrorKind kind);

}  // namespace tessarine::testing
