#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

#include <source_location>

namespace tessarine {

// Writes one "[Tag] message" line on standard output. In archive-server mode standard output is
// pointed at standard error before anything logs, so these lines never mix with protocol replies.
//
// Each tag is a logging category of its own, "tessarine.<folder>.<Tag>", the folder being the
// one of tessarine/ whose source logs ("tessarine.meetings.MeetingStore"), so QT_LOGGING_RULES
// (or a qtlogging.ini) silences or keeps a tag, a folder or everything:
// "tessarine.*=false;*.MeetingStore=true". A line is written while its category has info
// messages on; no rule set, every line is.
void logLine(QStringView tag, const QString& message,
             std::source_location where = std::source_location::current());

// The category a tag logs under from the source at `file` (as source_location names it).
const QLoggingCategory& logCategory(QStringView tag, const char* file);

// A small tagged logger for types that log often: `Logger log{u"MeetingStore"}; log("saved");`
class Logger {
public:
    explicit constexpr Logger(QStringView tag,
                              std::source_location where = std::source_location::current())
        : tag_(tag), file_(where.file_name()) {}
    void operator()(const QString& message) const;

private:
    QStringView tag_;
    const char* file_;
};

}  // namespace tessarine
