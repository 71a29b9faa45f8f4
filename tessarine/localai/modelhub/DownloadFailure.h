#pragma once

// What the user reads when the model download fails: one short sentence per kind of failure,
// never the hub's own answer (an error page, a listing, an HTML snippet), which a library
// error may quote.

#include <exception>
#include <string>

namespace tessarine::OnDevice {

// `kept`: bytes that arrived stay for the next download to go on from; only then does the
// sentence say so.
std::string downloadFailureText(const std::exception& error, bool kept = false);

}  // namespace tessarine::OnDevice
