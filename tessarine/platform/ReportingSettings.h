#pragma once

#include <QString>

namespace tessarine {

// Where analytics events and crash reports go. Each value is a build option of the same name
// (CMake cache variable) that the environment variable of that name replaces when it is set,
// so a packaged build and a developer's run can point at different projects.
namespace ReportingSettings {

// TESSARINE_ANALYTICS_KEY: the analytics project key; empty means nothing is sent.
QString analyticsProjectKey();
// TESSARINE_ANALYTICS_HOST: the analytics ingestion address, without a trailing slash.
QString analyticsHost();
// TESSARINE_CRASH_REPORT_DSN: the crash-reporting project address; empty keeps reports local.
QString crashReportAddress();
// The application's release, as reports name it.
QString applicationVersion();

}  // namespace ReportingSettings

}  // namespace tessarine
