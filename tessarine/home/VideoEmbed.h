#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tessarine {

// The page that the insight page's video player loads: the video service's embed frame on a
// black page, starting at a given second.
namespace VideoEmbed {

// The two settings: built in (TESSARINE_VIDEO_EMBED_URL, TESSARINE_WEB_ORIGIN) and overridden by
// the environment variables of the same names. Each is an https address, or http on this
// computer (the local stand-in); anything else reads as empty.
QUrl embedHost();
QUrl webOrigin();

// The embed host + "embed/" + id + "?start=" + seconds + "&rel=0"; empty without a host. The id
// is percent-encoded as one path segment, so an id carrying a quotation mark, a tag, a slash or
// a query can neither leave the src attribute nor change the address's path or query.
QString embedAddress(const QUrl& host, const QString& videoId, int startSeconds);
// The whole page text around that address; empty without a host.
QString pageText(const QUrl& host, const QString& videoId, int startSeconds);
// The base address of the page: the origin when it is a usable address, none otherwise.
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
