#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessarine {

// The desktop's sound-settings program, where the user picks and unmutes the microphone: the
// first of the known ones installed on this computer (pavucontrol, the GNOME, KDE or Xfce
// settings, …), or none.
namespace SoundSettings {

struct Program {
    QString executable;  // the full path found
    QStringList arguments;
};

std::optional<Program> find();
bool isAvailable();
// Starts it detached; false when none is installed or it could not start.
bool open();

}  // namespace SoundSettings

}  // namespace tessarine
