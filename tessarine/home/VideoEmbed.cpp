#include "home/VideoEmbed.h"

namespace tessarine {

namespace VideoEmbed {

namespace {
QString setting(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? fallback : value;
}
}  // namespace

QString embedHost() { return setting("TESSARINE_VIDEO_EMBED_HOST", QStringLiteral("www.youtube.com")); }
QString webOrigin() { return setting("TESSARINE_WEB_ORIGIN", QStringLiteral("https://tessarine.app")); }

QString embedAddress(const QString& host, const QString& videoId, int startSeconds) {
    return QStringLiteral("https://") + host + QStringLiteral("/embed/") +
           QString::fromLatin1(QUrl::toPercentEncoding(videoId)) + QStringLiteral("?start=") +
           QString::number(startSeconds) + QStringLiteral("&rel=0");
}

QString pageText(const QString& host, const QString& videoId, int startSeconds) {
    // The id comes percent-encoded and the host is a setting, so the address needs no further
    // escaping inside the attribute.
    const QString src = embedAddress(host, videoId, startSeconds);
    return QStringLiteral("<html><head>\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<style>body{margin:0;background:#000}iframe{width:100%;height:100%;border:none}</style>\n"
                          "</head><body>\n"
                          "<iframe src=\"") +
           src +
           QStringLiteral("\"\n allow=\"autoplay; encrypted-media\" allowfullscreen></iframe>\n"
                          "</body></html>");
}

QUrl baseAddress(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {};
    return url;
}

}  // namespace VideoEmbed

QString VideoEmbedPage::pageText(const QString& videoId, int startSeconds) const {
    return VideoEmbed::pageText(VideoEmbed::embedHost(), videoId, startSeconds);
}

QUrl VideoEmbedPage::baseAddress() const { return VideoEmbed::baseAddress(VideoEmbed::webOrigin()); }

}  // namespace tessarine
