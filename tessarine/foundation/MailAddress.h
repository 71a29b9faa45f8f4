#pragma once

#include <QString>

#include <optional>

namespace tessarine {

// One mail address as the mail standard writes it between angle brackets (RFC 5322's address form
// with a dot-atom on both sides and a host name after the "@", UTF-8 allowed as RFC 6531 does):
// "jordan@company.com". A list, a display name, a quoted local part, white space and control
// characters are refused, since the address ends up in a header of a message sent to it. None
// when it is one such address, else what the user is told.
std::optional<QString> mailAddressProblem(const QString& address);

}  // namespace tessarine
