/*
 * Settles once per process which backend the program talks to, and hands out the single client
 * built from that answer. The build's settings and the environment go through
 * detail::resolveOptions, whose result options() keeps for the accessors and the client alike. An
 * address that fails parseBaseURL leaves both address and key empty, so isConfigured() can never
 * report a half-configured backend.
 */
#include "backend/SupabaseConfig.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>

#include "foundation/Log.h"

#ifndef TESSARINE_BACKEND_URL
#define TESSARINE_BACKEND_URL ""
#endif
#ifndef TESSARINE_BACKEND_ANON_KEY
#define TESSARINE_BACKEND_ANON_KEY ""
#endif

namespace tessarine::SupabaseConfig {

namespace {

const Logger supabaseConfigLog{u"SupabaseConfig"};

// Resolved on the first call and kept, so a later change of the environment has no effect and the
// references url() and anonKey() return stay valid.
const BackendOptions& options() {
    static const BackendOptions resolved = detail::resolveOptions(
        QStringLiteral(TESSARINE_BACKEND_URL), QStringLiteral(TESSARINE_BACKEND_ANON_KEY),
        qEnvironmentVariable("TESSARINE_BACKEND_URL"),
        qEnvironmentVariable("TESSARINE_BACKEND_ANON_KEY"));
    return resolved;
}

}  // namespace

namespace detail {

bool hasBuiltInAddress() {
    return !QStringLiteral(TESSARINE_BACKEND_URL).trimmed().isEmpty();
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl parseBaseURL(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    // Tokens travel with every request: only TLS, or plain HTTP that never leaves this machine.
    const bool secure = url.scheme() == u"https";
    const bool local = url.scheme() == u"http" && isLoopbackHost(url.host());
    if (!secure && !local)
        return {};
    if (url.hasQuery() || url.hasFragment())
        return {};
    QUrl base = url;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base;
}

QUrl authReturnURL(const QUrl& base) {
    if (base.isEmpty())
        return {};
    QUrl url = base;
    // Slashes are stripped first so the join never doubles one: /base/ gives
    // /base/functions/v1/auth-return, and a bare / gives /functions/v1/auth-return.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/functions/v1/auth-return"));
    return url;
}

BackendOptions resolveOptions(const QString& builtURL, const QString& builtKey,
                              const QString& environmentURL, const QString& environmentKey) {
    // Address and key are chosen separately, so the environment may replace one and leave the
    // other built in. A blank variable counts as unset.
    const QString urlText = environmentURL.trimmed().isEmpty() ? builtURL : environmentURL;
    const QString key = environmentKey.trimmed().isEmpty() ? builtKey : environmentKey.trimmed();
    BackendOptions resolved;
    if (urlText.trimmed().isEmpty() || key.isEmpty())
        return resolved;
    resolved.url = parseBaseURL(urlText);
    if (resolved.url.isEmpty()) {
        supabaseConfigLog(
            QStringLiteral("The backend address is not an https address; cloud features are off."));
        return resolved;
    }
    resolved.anonKey = key;
    return resolved;
}

}  // namespace detail

const QUrl& url() {
    return options().url;
}

QUrl authReturnURL() {
    static const QUrl address = detail::authReturnURL(url());
    return address;
}

const QString& anonKey() {
    return options().anonKey;
}

bool isConfigured() {
    return !options().url.isEmpty() && !options().anonKey.isEmpty();
}

BackendClient& client() {
    static BackendClient* const instance = [] {
        auto* made = new BackendClient(options());
        // Network replies belong to the thread of their manager: keep it on the main thread
        // whichever thread asked first.
        if (auto* app = QCoreApplication::instance(); app && made->thread() != app->thread()) {
            // An object can only be pushed away from the thread it lives on, which holds here
            // because it was made just above on the calling thread.
            made->moveToThread(app->thread());
        }
        if (!made->isConfigured())
            supabaseConfigLog(QStringLiteral("No backend is configured."));
        return made;
    }();
    return *instance;
}

}  // namespace tessarine::SupabaseConfig
