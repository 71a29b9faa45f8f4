/*
 * Builds the small HTML page that holds the video frame, and reads the two addresses it depends
 * on. Each setting comes from the environment or else the built-in text and passes through
 * parseBaseURL; an unusable one becomes an empty QUrl, which embedAddress and then pageText turn
 * into empty text. VideoEmbedPage hands the same functions to QML and keeps no state of its own.
 */
#include "home/VideoEmbed.h"

#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"

#ifndef TESSARINE_VIDEO_EMBED_URL
#define TESSARINE_VIDEO_EMBED_URL "https://www.youtube.com"
#endif
#ifndef TESSARINE_WEB_ORIGIN
#define TESSARINE_WEB_ORIGIN "https://tessarine.app"
#endif

namespace tessarine {

namespace VideoEmbed {

namespace {

QString setting(const char* variable, const char* built) {
    // A variable holding nothing but spaces counts as unset, so the built-in address is used.
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? QString::fromUtf8(built) : value;
}

// Read at every use, so a run can point the players at the local stand-in.
QUrl address(const char* variable, const char* built) {
    const QUrl url = SupabaseConfig::detail::parseBaseURL(setting(variable, built));
    if (url.isEmpty())
        logLine(u"VideoEmbed",
                QString::fromLatin1(variable) +
                    QStringLiteral(
                        " is not an https address (or http on this computer); not using it"));
    return url;
}

}  // namespace

QUrl embedHost() {
    return address("TESSARINE_VIDEO_EMBED_URL", TESSARINE_VIDEO_EMBED_URL);
}

QUrl webOrigin() {
    return address("TESSARINE_WEB_ORIGIN", TESSARINE_WEB_ORIGIN);
}

QString embedAddress(const QUrl& host, const QString& videoId, int startSeconds) {
    if (host.isEmpty())
        return {};
    QString base = host.toString(QUrl::FullyEncoded);
    // Exactly one slash stands before "embed/", whether the host came with one or not.
    if (!base.endsWith(u'/'))
        base += u'/';
    // The slash is encoded too, so "a/b" becomes "a%2Fb". The encoded bytes are plain ASCII, which
    // is why fromLatin1 loses nothing. The second goes in as given, negative values included.
    return base + QStringLiteral("embed/") + QString::fromLatin1(QUrl::toPercentEncoding(videoId)) +
           QStringLiteral("?start=") + QString::number(startSeconds) + QStringLiteral("&rel=0");
}

QString pageText(const QUrl& host, const QString& videoId, int startSeconds) {
    // The id comes percent-encoded and the host is a checked address, so the src attribute
    // needs no further escaping.
    const QString src = embedAddress(host, videoId, startSeconds);
    if (src.isEmpty())
        return {};
    return QStringLiteral(
               "<html><head>\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<style>body{margin:0;background:#000}iframe{width:100%;height:100%;border:none}</"
               "style>\n"
               "</head><body>\n"
               "<iframe src=\"") +
           src +
           QStringLiteral(
               "\"\n allow=\"autoplay; encrypted-media\" allowfullscreen></iframe>\n"
               "</body></html>");
}

QUrl baseAddress(const QString& origin) {
    return SupabaseConfig::detail::parseBaseURL(origin);
}

}  // namespace VideoEmbed

QString VideoEmbedPage::pageText(const QString& videoId, int startSeconds) const {
    return VideoEmbed::pageText(VideoEmbed::embedHost(), videoId, startSeconds);
}

QUrl VideoEmbedPage::baseAddress() const {
    return VideoEmbed::webOrigin();
}

}  // namespace tessarine

#include "moc_VideoEmbed.cpp"
