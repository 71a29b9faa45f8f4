#pragma once

// The captions of a sliding-window session, made from the recogniser's two texts: a confirmed
// text that grows (or is rewritten) and a tentative tail that the next window may revise. Words
// of a tentative tail that a revision drops ("stranded") are kept as pieces of their own, so
// the captions never lose what was shown. Each piece is stamped with the audio received when
// its text appeared.
//
// Not thread-safe: the session guards it with its lock. Words are the pieces of a text split at
// single blanks; two word lists are equal when their words are equal in order.

#include <QList>
#include <QString>

#include "shared/TranscriptionService.h"

namespace tessarine::OnDevice {

class SlidingWindowCaptions {
public:
    using Piece = LiveTranscriptionWordSegment;

    // Audio handed to the session, in seconds.
    void addAudio(double seconds) { elapsedSeconds_ += seconds; }
    double elapsedSeconds() const { return elapsedSeconds_; }

    // The complete output after the recogniser reported `confirmed` and `tentative`.
    LiveTranscriptionOutput makeOutput(const QString& confirmed, const QString& tentative);
    const QList<Piece>& confirmedChunks() const { return confirmedChunks_; }

    // The words of `previous` lost when the tentative text becomes `next`: none when both start
    // with the same two words; else the words before the part carried into `next`, less what
    // `covered` already ends with.
    static QString strandedText(const QString& previous, const QString& next,
                                const QString& covered);
    // `text` without the words at its start that `covered` ends with; empty when `covered`
    // holds all of it.
    static QString novelTail(const QString& covered, const QString& text);
    // Both lists in order of start time, each keeping its own order; `first` first on a tie.
    static QList<Piece> mergeByStart(const QList<Piece>& first, const QList<Piece>& second);

private:
    double elapsedSeconds_ = 0;
    QList<Piece> confirmedChunks_;
    QString lastConfirmed_;
    QList<Piece> strandedChunks_;
    QString lastVolatile_;
    double volatileSince_ = 0;
};

}  // namespace tessarine::OnDevice
