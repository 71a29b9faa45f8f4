#pragma once

// The captions of an utterance session: one final caption per utterance heard, in order, and
// the tentative caption of the utterance still open. Each caption stands for a whole utterance,
// with its start and length in seconds of the session's audio.
//
// Not thread-safe: the session guards it with its lock.

#include <QList>
#include <QString>

#include <optional>

#include "shared/TranscriptionService.h"

namespace tessarine::OnDevice {

class UtteranceCaptions {
public:
    // An utterance ended: its caption joins the final ones unless `text` is empty; the tentative
    // caption goes in any case.
    void addFinal(const QString& text, double start, double duration);
    // False (and nothing changes) for an empty text.
    bool setTentative(const QString& text, double start, double duration);

    // The final captions, then the tentative one when asked for and present; the text joins
    // theirs with one blank.
    LiveTranscriptionOutput output(bool withTentative) const;

private:
    QList<LiveTranscriptionWordSegment> finished_;
    std::optional<LiveTranscriptionWordSegment> tentative_;
};

}  // namespace tessarine::OnDevice
