#include "foundation/CanonicalText.h"

namespace tessarine {

namespace {

// Every character below U+0300 is in composed form and has no other composed spelling, so two
// texts made of them alone are equivalent only when they are identical.
bool belowCombiningMarks(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x300)
            return false;
    }
    return true;
}

}  // namespace

bool CanonicalText::equivalent(const QString& a, const QString& b) {
    if (a == b)
        return true;
    if (belowCombiningMarks(a) && belowCombiningMarks(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

}  // namespace tessarine
