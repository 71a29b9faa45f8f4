#pragma once

#include <QLatin1String>
#include <QString>

#include <QCoroTask>
#include <optional>

#include "foundation/BYOKSettings.h"

namespace tessarine {

// The user's API keys: one Secret Service item per provider (service "Tessarine.BYOK",
// account the provider's raw value), through QtKeychain as the backend's session is kept.
// Never a file: without a keychain a key cannot be saved.
//
// Beside the keychain we keep which providers hold a key, filled by refresh() and updated by
// save() and remove(), so readiness asked on every redraw never waits on D-Bus; and, in memory
// only, the keys this run has read or saved, so a model call does not wait on it either.
namespace BYOKKeychain {

inline constexpr QLatin1String service{"Tessarine.BYOK"};

// A key longer than this is no API key (and would be refused in an HTTP header anyway).
inline constexpr qsizetype maxKeyLength = 8192;

// Stores the key trimmed, replacing the provider's item in place: a failed write keeps the
// earlier key. False, with nothing changed, for a key that is blank, too long, or holds a line
// break, NUL or another control character inside.
QCoro::Task<bool> save(QString key, BYOKProvider provider);
// The stored text as it is, none when there is none, it is empty or the keychain fails. A key read
// or saved before in this run is answered from memory; a missing one is asked for every time.
QCoro::Task<std::optional<QString>> read(BYOKProvider provider);
// Removes the provider's item; failures are ignored.
QCoro::Task<> remove(BYOKProvider provider);

// Whether the provider holds a key, as last seen by refresh, save or remove. Any thread.
bool holdsKey(BYOKProvider provider);
// Reads which providers hold a key from the keychain itself (keys kept in memory are read
// afresh); the application calls it once at launch.
QCoro::Task<> refresh();

}  // namespace BYOKKeychain

}  // namespace tessarine
