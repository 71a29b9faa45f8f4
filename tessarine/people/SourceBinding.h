#pragma once

#include <QObject>
#include <QPointer>

namespace tessarine {

// Points a view model's `current` source at `next` and moves the connection of the source's
// change signal to the model's `rebuild` along with it. False when the source stays the same.
template <typename Source, typename Owner, typename Signal>
bool rebindSource(QPointer<Source>& current, Source* next, Owner* owner, Signal changed,
                  void (Owner::*rebuild)()) {
    if (next == current)
        return false;
    if (current)
        QObject::disconnect(current, nullptr, owner, nullptr);
    current = next;
    if (current)
        QObject::connect(current, changed, owner, rebuild);
    return true;
}

}  // namespace tessarine
