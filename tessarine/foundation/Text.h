#pragma once

#include <QString>

namespace tessarine {

// Spaces and tabs removed from both ends, unlike QString::trimmed(): a line break is kept.
QString trimBlanks(const QString& text);

}  // namespace tessarine
