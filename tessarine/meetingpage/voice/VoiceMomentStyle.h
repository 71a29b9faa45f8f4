#pragma once

#include <QColor>

#include "meetingpage/MeetingPageStyle.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine::VoiceMomentStyle {

// The document's moment verdict as the page kit's: both list "for", "undercut", "against".
inline MomentVerdict verdict(MeetingAnalysis::VoiceAnalysis::MomentVerdict v) {
    using Document = MeetingAnalysis::VoiceAnalysis::MomentVerdict;
    static_assert(int(Document::For) == int(MomentVerdict::For) &&
                  int(Document::Undercut) == int(MomentVerdict::Undercut) &&
                  int(Document::Against) == int(MomentVerdict::Against));
    return MomentVerdict(int(v));
}

// A moment's accent (its dot, name, pin and the bars inside it) and its tint.
inline QColor accent(MeetingAnalysis::VoiceAnalysis::MomentVerdict v) {
    return MeetingPageStyle::color(verdict(v));
}
inline QColor tint(MeetingAnalysis::VoiceAnalysis::MomentVerdict v) {
    return MeetingPageStyle::background(verdict(v));
}

}  // namespace tessarine::VoiceMomentStyle
