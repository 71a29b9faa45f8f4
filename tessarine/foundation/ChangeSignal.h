#pragma once

#include <QObject>

// Assigns `value` to `field` of `owner` and emits `signal` only when the value really changed,
// so that observers hear each change once and never an assignment of the same value.
template <typename Owner, typename T, typename Signal>
void assignAndNotify(Owner* owner, T& field, const T& value, Signal signal) {
    if (field == value)
        return;
    field = value;
    emit(owner->*signal)();
}
