#pragma once

// Standard base64 (RFC 4648, "=" padding, no line breaks) of large binaries: the same text as
// QByteArray::toBase64() at a few times its speed, three bytes at a time through a table of
// character pairs. The voice requests carry megabytes of audio this way.

#include <QByteArray>
#include <QByteArrayView>

namespace tessarine {

QByteArray base64Encoded(QByteArrayView bytes);

// True when `text` holds only base64's characters (the alphabet and "="), so that it can stand in
// a JSON string without escaping.
bool isBase64Text(QByteArrayView text);

}  // namespace tessarine
