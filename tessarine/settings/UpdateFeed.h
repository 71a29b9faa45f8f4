#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QXmlStreamAttributes>

#include <QCoroTask>
#include <optional>

namespace tessarine {

// The update feed (an appcast) and this build's number. The feed address, the running build
// and its version text are build options with environment overrides
// (TESSARINE_UPDATE_FEED_URL, TESSARINE_BUILD_NUMBER, TESSARINE_VERSION); none is a secret.
namespace UpdateFeed {

// The appcast's name for a build number, as one qualified name (no namespace processing).
inline constexpr QStringView versionName = u"sparkle:version";
inline constexpr qint64 maxFeedBytes = 4 * 1024 * 1024;
inline constexpr int timeoutMs = 10000;

// An optional "+" or "-", then one or more ASCII digits and nothing else, within 64 bits.
// Nothing is trimmed here.
std::optional<qint64> parseBuildNumber(QStringView text);

QUrl feedAddress();
// The running build's number text; none when no build number is configured.
std::optional<QString> buildNumberText();
// This build's number by the integer rule, untrimmed.
std::optional<qint64> currentBuildNumber();
std::optional<qint64> buildNumberOf(const std::optional<QString>& text);
// The short version text; none when none is configured.
std::optional<QString> shortVersionText();

// The highest build number in an appcast's bytes; versions before an XML error count.
std::optional<qint64> highestVersion(const QByteArray& feed);

// Reads `feed` (10 s at most, 4 MB at most, never to a less safe scheme) and gives the highest
// build number in it; none on any failure, silently. The parse runs on a worker thread.
QCoro::Task<std::optional<qint64>> fetchLatestFeedVersion(QUrl feed);
QCoro::Task<std::optional<qint64>> fetchLatestFeedVersion();

}  // namespace UpdateFeed

// Collects the build numbers of one appcast, fed by the events of one pass over it.
class AppcastVersionParser {
public:
    void startElement(QStringView name, const QXmlStreamAttributes& attributes);
    void characters(QStringView text);
    void endElement(QStringView name);
    void consider(QStringView text);

    const std::optional<qint64>& highest() const { return highest_; }

private:
    std::optional<qint64> highest_;
    QString currentElement_;
    QString buffer_;
};

// What one check of the feed means for the help page and for the update status.
enum class VersionOutcome { Unavailable, UpToDate, UpdateAvailable };
VersionOutcome versionOutcome(std::optional<qint64> feedVersion,
                              std::optional<qint64> runningBuild);

}  // namespace tessarine
