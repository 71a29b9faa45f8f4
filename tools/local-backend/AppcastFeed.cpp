/*
 * Registers a page on the backend whose handler builds the RSS feed afresh for each GET. One
 * macro, read through buildNumber(), supplies both the item's title and the version that an
 * updater compares.
 */
#include "AppcastFeed.h"

#include <QXmlStreamWriter>

#ifndef TESSARINE_BUILD_NUMBER
#define TESSARINE_BUILD_NUMBER ""
#endif

namespace tessarine::localbackend {

AppcastFeed::AppcastFeed(LocalBackend& backend) : backend_(backend) {
    // The handler captures `this`, so this object must stay alive as long as the backend can call
    // the page.
    backend_.registerPage(QString::fromUtf16(path), [this](const Request& request) {
        if (request.method != "GET" && request.method != "HEAD")
            return Response::text(405, "Method not allowed", "text/plain");
        return Response::text(200, request.method == "HEAD" ? QByteArray() : appcast(),
                              "application/rss+xml");
    });
}

QString AppcastFeed::buildNumber() {
    return QString::fromUtf8(TESSARINE_BUILD_NUMBER);
}

QByteArray AppcastFeed::appcast() const {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("rss"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    // Declares the prefix that `sparkle:version` uses below; without it a namespace-aware parser
    // rejects the feed.
    xml.writeAttribute(QStringLiteral("xmlns:sparkle"),
                       QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle"));
    xml.writeStartElement(QStringLiteral("channel"));
    xml.writeTextElement(QStringLiteral("title"), QStringLiteral("Tessarine (local)"));
    xml.writeStartElement(QStringLiteral("item"));
    xml.writeTextElement(QStringLiteral("title"), QStringLiteral("Build ") + buildNumber());
    // Never fetched: the application only compares the number.
    xml.writeEmptyElement(QStringLiteral("enclosure"));
    // Attributes attach to the enclosure only while its tag is open, so they must precede any
    // other element.
    xml.writeAttribute(
        QStringLiteral("url"),
        backend_.url().resolved(QUrl(QStringLiteral("updates/tessarine.tar.gz"))).toString());
    xml.writeAttribute(QStringLiteral("sparkle:version"), buildNumber());
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("application/octet-stream"));
    // Closes item, channel and rss, which have no end calls of their own.
    xml.writeEndDocument();
    return bytes;
}

}  // namespace tessarine::localbackend
