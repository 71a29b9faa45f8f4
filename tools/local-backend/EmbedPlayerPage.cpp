/*
 * Serves a small HTML page under the embed prefix that shows the requested video id and start
 * second in place of a player.
 */
#include "EmbedPlayerPage.h"

namespace tessarine::localbackend {

EmbedPlayerPage::EmbedPlayerPage(LocalBackend& backend) {
    // Copied into the lambda, which runs long after this constructor has returned.
    const QString prefix = QString::fromUtf16(path);
    backend.registerPagesUnder(prefix, [prefix](const Request& request) {
        if (request.method != "GET" && request.method != "HEAD")
            return Response::text(405, "Method not allowed", "text/plain");
        // The id is whatever follows the prefix: "/embed/abc?start=42" shows "abc" and "from 42
        // s". Without a start value the page says 0.
        const QByteArray body =
            page(request.path.mid(prefix.size()), request.queryValue(QStringLiteral("start")));
        // HEAD gets the status and content type of GET with an empty body.
        return Response::text(200, request.method == "HEAD" ? QByteArray() : body,
                              "text/html; charset=utf-8");
    });
}

QByteArray EmbedPlayerPage::page(const QString& videoId, const QString& start) {
    // Both values come from the address: shown as text, never as markup.
    return (QStringLiteral(
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                "html,body{margin:0;height:100%;background:#000;color:#fff;font:16px sans-serif}"
                "body{display:flex;flex-direction:column;align-items:center;justify-content:center}"
                "</style></head><body><div id=\"video\">") +
            videoId.toHtmlEscaped() + QStringLiteral("</div><div id=\"start\">from ") +
            (start.isEmpty() ? QStringLiteral("0") : start).toHtmlEscaped() +
            QStringLiteral(" s</div></body></html>"))
        .toUtf8();
}

}  // namespace tessarine::localbackend
