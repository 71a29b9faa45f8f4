#include "platform/SoundSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace tessarine::SoundSettings {

std::optional<Program> find() {
    // Most specific first: a mixer opens on the input devices, a settings centre on its
    // sound page.
    const struct {
        const char* name;
        QStringList arguments;
    } known[] = {
        {"pavucontrol", {QStringLiteral("--tab=4")}},
        {"pavucontrol-qt", {}},
        {"gnome-control-center", {QStringLiteral("sound")}},
        {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
        {"xfce4-pulseaudio-plugin", {}},
        {"mate-volume-control", {}},
        {"cinnamon-settings", {QStringLiteral("sound")}},
        {"lxqt-config-pulseaudio", {}},
    };
    for (const auto& candidate : known) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.name));
        if (!path.isEmpty())
            return Program{path, candidate.arguments};
    }
    return std::nullopt;
}

bool isAvailable() {
    return find().has_value();
}

bool open() {
    const std::optional<Program> program = find();
    return program && QProcess::startDetached(program->executable, program->arguments);
}

}  // namespace tessarine::SoundSettings
