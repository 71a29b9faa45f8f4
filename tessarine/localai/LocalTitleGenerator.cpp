/*
 * Asks the model once for a short label, strips the marks wrapped around the reply, and falls back
 * to a default title made from the current time when nothing is left.
 */
#include "localai/LocalTitleGenerator.h"

#include <QDateTime>

#include "localai/BYOKEngine.h"
#include "shared/MeetingValues.h"

namespace tessarine {

namespace {

constexpr int maxTokens = 64;
constexpr float temperature = 0.3f;

bool isWrapping(QChar c) {
    return c == u'"' || c == u'\'' || c == u'.' || c == QChar(0x201C) || c == QChar(0x201D);
}

}  // namespace

const QString LocalTitleGenerator::systemText = QStringLiteral(
    "Give this meeting a short, specific label (2-5 words) that captures the core topic \u2014 "
    "like "
    "\"Q3 Revenue Forecast\" or \"Onboarding Flow Redesign\". No generic prefixes like \"Meeting "
    "About\" "
    "or \"Discussion On\". Return only the label, no quotes or punctuation. Don't include any "
    "other "
    "commentary other than the title.");

// Strips the two ends only, so marks inside stay: "Q3 Plan." with its quotes becomes Q3 Plan, and
// a title ending in U.S. loses its last full stop. For a reply of marks alone the first loop moves
// begin up to end, the second does not run, and the result is empty.
QString LocalTitleGenerator::cleanedReply(const QString& reply) {
    const QString trimmed = reply.trimmed();
    qsizetype begin = 0;
    qsizetype end = trimmed.size();
    while (begin < end && isWrapping(trimmed[begin]))
        ++begin;
    while (end > begin && isWrapping(trimmed[end - 1]))
        --end;
    return trimmed.mid(begin, end - begin);
}

QCoro::Task<QString> LocalTitleGenerator::generateTitle(QString transcript,
                                                        CancellationToken token) {
    const QString reply = co_await BYOKEngine::generate(
        QStringLiteral("title"), systemText, TranscriptTruncator::truncate(transcript), maxTokens,
        temperature, false, std::move(token));
    const QString title = cleanedReply(reply);
    if (title.isEmpty())
        co_return defaultMeetingTitle(QDateTime::currentDateTime());
    co_return title;
}

}  // namespace tessarine
