/*
 * Runs one JSON text through both entry points of MeetingAnalysis and captures standard output
 * around each run to collect the decode reports. decodeBoth compares the two results and hands
 * back one of them with its report lines, so that a test only needs to check a single outcome. The
 * other helpers filter and split the captured log and load documents from disk.
 */
#pragma once

// Decoding a chapter-analysis document through both parsers at once: every case must come out the
// same from Qt's objects and from simdjson's text, and make the same reports.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include "shared/MeetingAnalysis.h"

namespace tessarine::testing {

struct Decoded {
    MeetingAnalysis document;
    QStringList reports;  // the details, in the order they were made
    QStringList lines;    // the whole log lines
};

// Keeps only decode reports, so other output printed during the capture does not disturb the
// counts.
inline QStringList reportLines(const QString& out) {
    QStringList lines;
    for (const QString& line : out.split(u'\n')) {
        if (line.startsWith(u"[MeetingAnalysis] Decode failed ("))
            lines.append(line);
    }
    return lines;
}

inline QStringList detailsOf(const QStringList& lines) {
    // Captures the text between the parentheses, up to the first closing one: "Decode failed
    // (title): ..." gives "title".
    static const QRegularExpression detail(
        QStringLiteral(R"(^\[MeetingAnalysis\] Decode failed \(([^)]*)\): )"));
    QStringList details;
    // A line that does not match adds an empty text, which keeps details and lines at the same
    // indexes.
    for (const QString& line : lines)
        details.append(detail.match(line).captured(1));
    return details;
}

inline Decoded decodeBoth(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    ::testing::internal::CaptureStdout();
    const MeetingAnalysis viaQt = MeetingAnalysis::fromJson(parsed.object());
    // The first capture must be ended before the next begins, as GoogleTest allows one stdout
    // capture at a time.
    const qsizetype half =
        reportLines(QString::fromStdString(::testing::internal::GetCapturedStdout())).size();
    ::testing::internal::CaptureStdout();
    const MeetingAnalysis viaText = MeetingAnalysis::fromJsonText(json);
    const QStringList textLines =
        reportLines(QString::fromStdString(::testing::internal::GetCapturedStdout()));
    EXPECT_TRUE(viaQt == viaText) << "the parsers disagree on " << json.constData()
                                  << "\nQt: " << QJsonDocument(viaQt.toJson()).toJson().constData()
                                  << "\ntext: "
                                  << QJsonDocument(viaText.toJson()).toJson().constData();
    EXPECT_EQ(half, textLines.size()) << json.constData();
    return {viaQt, detailsOf(textLines), textLines};
}

// A file that does not open records a test failure and gives empty bytes; the calling test runs
// on.
inline QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(ANALYSIS_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

}  // namespace tessarine::testing
