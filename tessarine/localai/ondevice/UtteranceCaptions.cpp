/*
 * Holds the finished captions and at most one tentative one, and builds every output afresh from
 * them, so an output is the complete state and not a change since the last.
 */
#include "localai/ondevice/UtteranceCaptions.h"

#include <QStringList>

namespace tessarine::OnDevice {

void UtteranceCaptions::addFinal(const QString& text, double start, double duration) {
    if (!text.isEmpty())
        finished_.append({text, start, duration, false});
    tentative_.reset();
}

bool UtteranceCaptions::setTentative(const QString& text, double start, double duration) {
    if (text.isEmpty())
        return false;
    tentative_ = LiveTranscriptionWordSegment{text, start, duration, true};
    return true;
}

LiveTranscriptionOutput UtteranceCaptions::output(bool withTentative) const {
    LiveTranscriptionOutput out;
    out.wordSegments = finished_;
    if (withTentative && tentative_)
        out.wordSegments.append(*tentative_);
    // Joined from the list just built, so text and segments agree; without captions the text is
    // empty.
    QStringList texts;
    for (const auto& caption : out.wordSegments)
        texts << caption.text;
    out.text = texts.join(u' ');
    return out;
}

}  // namespace tessarine::OnDevice
