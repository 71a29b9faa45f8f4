/*
 * Finds the highest build number in an update feed and decides whether it is newer than the
 * running build. The feed address and the build come from the environment or, failing that, from
 * build-time macros. The download runs under limits of time and size, then the body is parsed on a
 * worker thread, where the XML reader drives the parser's start, text and end calls. A failed
 * download gives no number, which the final comparison reports as unavailable rather than as up to
 * date.
 */
#include "settings/UpdateFeed.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <memory>

#ifndef TESSARINE_UPDATE_FEED_URL
#define TESSARINE_UPDATE_FEED_URL ""
#endif
#ifndef TESSARINE_BUILD_NUMBER
#define TESSARINE_BUILD_NUMBER ""
#endif
#ifndef TESSARINE_VERSION
#define TESSARINE_VERSION ""
#endif

namespace tessarine {
namespace {

// A variable that is set wins even when empty and is returned as it is, whereas an empty
// build-time value counts as not configured.
std::optional<QString> setting(const char* env, const char* built) {
    if (qEnvironmentVariableIsSet(env))
        return qEnvironmentVariable(env);
    const QString value = QString::fromUtf8(built);
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

bool isWhite(QChar c) {
    return c.isSpace();
}

QStringView trimmed(QStringView text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isWhite(text[from]))
        ++from;
    while (to > from && isWhite(text[to - 1]))
        --to;
    // For all-white text both ends meet, giving an empty view; "  42 " is cut from 2 to 4.
    return text.sliced(from, to - from);
}

}  // namespace

namespace UpdateFeed {

// Accepts an optional sign and ASCII digits, nothing else: "+12" is 12, while "-", "1.2" and " 7"
// give none. Callers trim beforehand if they need to.
std::optional<qint64> parseBuildNumber(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the lowest 64-bit value fits too.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 a
        // further digit 8 passes and lands exactly on the lowest value; for 9 the bound rounds to
        // -922337203685477579, so the number is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart: 9223372036854775808 is one more than the
        // type holds.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

QUrl feedAddress() {
    const auto text = setting("TESSARINE_UPDATE_FEED_URL", TESSARINE_UPDATE_FEED_URL);
    return text ? QUrl(*text, QUrl::StrictMode) : QUrl();
}

std::optional<QString> buildNumberText() {
    return setting("TESSARINE_BUILD_NUMBER", TESSARINE_BUILD_NUMBER);
}

std::optional<qint64> buildNumberOf(const std::optional<QString>& text) {
    return text ? parseBuildNumber(*text) : std::nullopt;
}

std::optional<qint64> currentBuildNumber() {
    return buildNumberOf(buildNumberText());
}

std::optional<QString> shortVersionText() {
    return setting("TESSARINE_VERSION", TESSARINE_VERSION);
}

std::optional<qint64> highestVersion(const QByteArray& feed) {
    QXmlStreamReader xml(feed);
    // Names are compared as written, prefix included.
    xml.setNamespaceProcessing(false);
    AppcastVersionParser parser;
    // A syntax error also ends the loop, so a damaged feed still yields the highest number read
    // before the damage.
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                parser.startElement(xml.qualifiedName(), xml.attributes());
                break;
            case QXmlStreamReader::Characters:
                parser.characters(xml.text());
                break;
            case QXmlStreamReader::EndElement:
                parser.endElement(xml.qualifiedName());
                break;
            default:
                break;
        }
    }
    return parser.highest();
}

QCoro::Task<std::optional<qint64>> fetchLatestFeedVersion(QUrl feed) {
    // Also refuses an address without a scheme, before any network object is made.
    if (!feed.isValid() || feed.isRelative())
        co_return std::nullopt;
    // One manager per check: checks share nothing and may outlive any page that started them.
    // It goes from the event loop: a check cut off inside the reply's own progress signal ends
    // while that signal is still being delivered.
    const std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> network(
        new QNetworkAccessManager, [](QNetworkAccessManager* manager) { manager->deleteLater(); });
    QNetworkRequest request(feed);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network->get(request);
    // The whole exchange, not only each silence, is bounded, so a server that drips keeps
    // nobody waiting; a body larger than any appcast is cut off instead of filling memory.
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, reply, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64 total) {
                         // The announced total stops an oversized body early; when the server
                         // announces none, total is -1 and only the bytes received can trip the
                         // limit.
                         if (received > maxFeedBytes || total > maxFeedBytes)
                             reply->abort();
                     });
    co_await reply;
    const QByteArray body =
        reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is absent for schemes other than HTTP and is then not held against the reply;
    // where present it must be 200 to 299.
    const bool failed = reply->error() != QNetworkReply::NoError || body.size() > maxFeedBytes ||
                        (status.isValid() && (status.toInt() < 200 || status.toInt() > 299));
    reply->deleteLater();
    if (failed)
        co_return std::nullopt;
    // The lambda holds its own reference to the body, so parsing does not depend on the reply, and
    // the event loop stays free meanwhile.
    const auto highest = co_await QtConcurrent::run([body] { return highestVersion(body); });
    co_return highest;
}

QCoro::Task<std::optional<qint64>> fetchLatestFeedVersion() {
    return fetchLatestFeedVersion(feedAddress());
}

}  // namespace UpdateFeed

void AppcastVersionParser::startElement(QStringView name, const QXmlStreamAttributes& attributes) {
    currentElement_ = name.toString();
    buffer_.clear();
    if (name == u"enclosure") {
        // The version may be an attribute of the enclosure instead of an element of its own; both
        // ways end in consider.
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (attribute.qualifiedName() == UpdateFeed::versionName) {
                consider(attribute.value());
                break;
            }
        }
    }
}

void AppcastVersionParser::characters(QStringView text) {
    // The reader may deliver one element's text in several pieces, so they are collected until the
    // end tag.
    if (currentElement_ == UpdateFeed::versionName || currentElement_ == u"version")
        buffer_.append(text);
}

void AppcastVersionParser::endElement(QStringView name) {
    if (name == UpdateFeed::versionName || name == u"version")
        consider(buffer_);
    // Text between this end tag and the next start tag belongs to no version and must not be
    // collected.
    currentElement_.clear();
}

void AppcastVersionParser::consider(QStringView text) {
    const QStringView value = trimmed(text);
    if (value.isEmpty())
        return;
    const auto number = UpdateFeed::parseBuildNumber(value);
    // A dotted version such as "1.2.3" is skipped, not treated as an error. The order of entries
    // does not matter: 210, 198, 215 leaves 215.
    if (!number)
        return;
    if (!highest_ || *number > *highest_)
        highest_ = number;
}

VersionOutcome versionOutcome(std::optional<qint64> feedVersion,
                              std::optional<qint64> runningBuild) {
    if (!feedVersion)
        return VersionOutcome::Unavailable;
    // An unknown running build counts as up to date, so no update is announced without a number to
    // compare. Feed 215 against build 210 is an update; against 215 or 220 it is not.
    if (!runningBuild || *runningBuild >= *feedVersion)
        return VersionOutcome::UpToDate;
    return VersionOutcome::UpdateAvailable;
}

}  // namespace tessarine
