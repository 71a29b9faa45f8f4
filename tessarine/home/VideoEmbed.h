#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tessarine {

// The page that the insight page's video player loads: the video service's embed frame on a
// black page, starting at a given second.
namespace VideoEmbed {

// The settings, read from TESSARINE_VIDEO_EMBED_HOST and TESSARINE_WEB_ORIGIN.
QString embedHost();
QString webOrigin();

// "https://" + host + "/embed/" + id + "?start=" + seconds + "&rel=0". The id is
// percent-encoded as one path segment, so an id carrying a quotation mark, a tag, a slash or a
// query can neither leave the src attribute nor change the address's path or query.
QString embedAddress(const QString& host, const QString& videoId, int startSeconds);
// The whole page text around that address.
QString pageText(const QString& host, const QString& videoId, int startSeconds);
// The base address of the page: the origin when it is a valid address, none otherwise.
QUrl baseAddress(const QString& origin);

}  // namespace VideoEmbed

// The same for QML, over the settings.
class VideoEmbedPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl baseAddress READ baseAddress CONSTANT)

public:
    using QObject::QObject;
    Q_INVOKABLE QString pageText(const QString& videoId, int startSeconds) const;
    QUrl baseAddress() const;
};

}  // namespace tessarine
