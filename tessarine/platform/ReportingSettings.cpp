#include "platform/ReportingSettings.h"

#include <QCoreApplication>

namespace tessarine::ReportingSettings {

namespace {

QString setting(const char* variable, const char* compiledIn) {
    if (qEnvironmentVariableIsSet(variable))
        return qEnvironmentVariable(variable).trimmed();
    return QString::fromUtf8(compiledIn).trimmed();
}

}  // namespace

QString analyticsProjectKey() {
    return setting("TESSARINE_ANALYTICS_KEY", TESSARINE_ANALYTICS_KEY);
}

QString analyticsHost() {
    QString host = setting("TESSARINE_ANALYTICS_HOST", TESSARINE_ANALYTICS_HOST);
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

QString crashReportAddress() {
    return setting("TESSARINE_CRASH_REPORT_DSN", TESSARINE_CRASH_REPORT_DSN);
}

QString applicationVersion() {
    const QString fromApp = QCoreApplication::applicationVersion();
    return fromApp.isEmpty() ? QStringLiteral(TESSARINE_VERSION) : fromApp;
}

}  // namespace tessarine::ReportingSettings
