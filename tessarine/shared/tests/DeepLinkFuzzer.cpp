// libFuzzer target for application links: any bytes as a link another application hands us,
// read as text (invalid UTF-8 mended the way Qt mends it) and as a URL, through the router, the
// auth-callback check and the splitter. Nothing may crash or hang.

#include <QString>
#include <QUrl>

#include <cstdint>

#include "shared/DeepLinkRouter.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)DeepLinkRouter::parse(link);
    (void)DeepLinkRouter::isAuthCallback(link);
    (void)DeepLinkRouter::split(link);
    const QUrl url(link);
    (void)DeepLinkRouter::parse(url);
    (void)DeepLinkRouter::isAuthCallback(url);
    return 0;
}
