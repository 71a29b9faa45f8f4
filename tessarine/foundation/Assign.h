#pragma once

#include <QObject>

#include <type_traits>
#include <utility>

namespace tessarine {

// Stores `value` in a property's member and emits its change signal, only when the value really
// changed: a view bound to the property redraws for a change, never for the same value set again.
// Returns whether it changed.
template <typename Owner, typename Sender, typename T, typename U>
bool assignAndNotify(Owner* owner, T& member, U&& value, void (Sender::*changed)()) {
    static_assert(std::is_base_of_v<Sender, Owner>, "the signal is the owner's");
    if (member == value)
        return false;
    member = std::forward<U>(value);
    emit(owner->*changed)();
    return true;
}

}  // namespace tessarine
