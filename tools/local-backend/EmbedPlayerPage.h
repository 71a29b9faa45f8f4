#pragma once

// The stand-in of the video service's embed player: under `path`, a black page naming the video
// id and the start second it was asked for, so a local run's insight page shows its videos
// without reaching the service.

#include "LocalBackend.h"

namespace tessarine::localbackend {

class EmbedPlayerPage {
public:
    static constexpr char16_t path[] = u"/embed/";

    explicit EmbedPlayerPage(LocalBackend& backend);

    // The page for one request's id (the rest of its path) and its "start" value.
    static QByteArray page(const QString& videoId, const QString& start);
};

}  // namespace tessarine::localbackend
