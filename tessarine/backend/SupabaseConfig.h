#pragma once

#include <QString>
#include <QUrl>

#include "backend/BackendClient.h"

namespace tessarine {

// Where the hosted backend is and the one client every store and service uses. The address and
// public key are build settings (TESSARINE_BACKEND_URL, TESSARINE_BACKEND_ANON_KEY), each
// overridden by the environment variable of the same name. Without both the client exists but
// every call fails at once with BackendErrorKind::NotConfigured.
namespace SupabaseConfig {

// The base address, ending in "/"; empty when not configured.
const QUrl& url();
// url() + "functions/v1/auth-return".
QUrl authReturnURL();
const QString& anonKey();
bool isConfigured();
// Made once, on first use, on the application's main thread; never replaced.
BackendClient& client();

// The resolution behind the values above, for tests.
namespace detail {
// The build names a backend address (whatever the environment says).
bool hasBuiltInAddress();
// "localhost" or a loopback address: a host that is this computer.
bool isLoopbackHost(const QString& host);
// An absolute https address, or http on this machine (the local stand-in); ends in "/".
// Empty for anything else.
QUrl parseBaseURL(const QString& text);
QUrl authReturnURL(const QUrl& base);
// The environment's value when set and not empty, else the built-in one.
BackendOptions resolveOptions(const QString& builtURL, const QString& builtKey,
                              const QString& environmentURL, const QString& environmentKey);
}  // namespace detail

}  // namespace SupabaseConfig

}  // namespace tessarine
