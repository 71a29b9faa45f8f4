#pragma once

#include <QString>
#include <QStringView>

namespace tessarine {

// Writes one "[Tag] message" line on standard output. In archive-server mode standard output is
// pointed at standard error before anything logs, so these lines never mix with protocol replies.
void logLine(QStringView tag, const QString& message);

// A small tagged logger for types that log often: `Logger log{u"MeetingStore"}; log("saved");`
class Logger {
public:
    explicit constexpr Logger(QStringView tag) : tag_(tag) {}
    void operator()(const QString& message) const { logLine(tag_, message); }

private:
    QStringView tag_;
};

}  // namespace tessarine
