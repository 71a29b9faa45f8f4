#pragma once

// transcribe --srt and --vtt: a file's words, with the times the recogniser gave them, grouped
// into subtitle cues and written as SubRip or WebVTT.

#include <string>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"

namespace murmeltide::cli {

struct Cue {
    double start = 0;
    double end = 0;
    std::string text;  // one or two lines, "\n" between them
};

// The words in cues a reader can follow: a cue ends after a sentence's last word, before a
// pause of more than a second and a half, and before a word that would take it past 7 seconds
// or 84 characters (two lines of 42, split at the space nearest the middle). A cue never runs
// into the next one's start.
std::vector<Cue> groupIntoCues(const std::vector<WordTiming>& words);

// "HH:MM:SS,mmm" (SubRip) or "HH:MM:SS.mmm" (WebVTT), rounded to the millisecond.
std::string cueTime(double seconds, char millisecondSeparator);

// Numbered cues, each followed by a blank line; no cues, no text.
std::string subRip(const std::vector<Cue>& cues);
// "WEBVTT", a blank line, then the cues; "&", "<" and ">" written as the format's references.
std::string webVtt(const std::vector<Cue>& cues);

}  // namespace murmeltide::cli
