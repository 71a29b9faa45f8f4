#pragma once

// The stand-in's update feed: an appcast at `path` (no key needed, as a published feed needs
// none) whose one item is the running build, so a local run's update check finds itself current.

#include <QByteArray>
#include <QString>

#include "LocalBackend.h"

namespace tessarine::localbackend {

class AppcastFeed {
public:
    static constexpr char16_t path[] = u"/updates/appcast.xml";

    explicit AppcastFeed(LocalBackend& backend);

    // The build number it announces: this build's, as configured.
    static QString buildNumber();
    // The feed's bytes.
    QByteArray appcast() const;

private:
    LocalBackend& backend_;
};

}  // namespace tessarine::localbackend
