#include "Subtitles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

namespace murmeltide::cli {
namespace {

// The usual limits of subtitling guides: two lines of 42 characters, on screen at most 7 s.
constexpr std::size_t kLineLength = 42;
constexpr double kCueSeconds = 7.0;
// Longer than a breath between phrases: a cue left standing through it would show words
// nobody is saying.
constexpr double kPauseSeconds = 1.5;

bool endsSentence(std::string_view word) {
    while (!word.empty() && (word.back() == '"' || word.back() == '\'' || word.back() == ')')) {
        word.remove_suffix(1);
    }
    for (std::string_view mark : {".", "?", "!", "\u2026", "\u3002", "\uff1f", "\uff01"}) {
        if (word.ends_with(mark)) {
            return true;
        }
    }
    return false;
}

// Characters, not bytes: a line of accented words is as long as it reads.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Where a cue longer than one line breaks: the space nearest its middle of those that leave
// both lines within the limit; none when no space does.
std::optional<std::size_t> lineBreak(std::string_view text) {
    std::optional<std::size_t> best;
    const std::size_t middle = text.size() / 2;
    const auto distance = [middle](std::size_t i) { return i > middle ? i - middle : middle - i; };
    for (std::size_t at = text.find(' '); at != std::string_view::npos;
         at = text.find(' ', at + 1)) {
        if (characters(text.substr(0, at)) > kLineLength ||
            characters(text.substr(at + 1)) > kLineLength) {
            continue;
        }
        if (!best || distance(at) < distance(*best)) {
            best = at;
        }
    }
    return best;
}

bool fitsTwoLines(std::string_view text) {
    return characters(text) <= kLineLength || lineBreak(text).has_value();
}

std::string twoLines(const std::string& text) {
    if (characters(text) <= kLineLength) {
        return text;
    }
    // A single word longer than a line is left whole: there is nowhere to break it.
    const auto at = lineBreak(text);
    if (!at) {
        return text;
    }
    return text.substr(0, *at) + "\n" + text.substr(*at + 1);
}

std::string escapedForVtt(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<Cue> groupIntoCues(const std::vector<WordTiming>& words) {
    std::vector<Cue> cues;
    bool open = false;
    bool sentenceEnded = false;
    double previousEnd = 0;
    for (const WordTiming& w : words) {
        if (open) {
            Cue& cue = cues.back();
            const bool tooLong = !fitsTwoLines(cue.text + " " + w.word);
            const bool tooSlow = w.endTime - cue.start > kCueSeconds;
            const bool paused = w.startTime - previousEnd > kPauseSeconds;
            open = !(sentenceEnded || tooLong || tooSlow || paused);
        }
        if (open) {
            cues.back().text += " " + w.word;
            cues.back().end = std::max(cues.back().end, w.endTime);
        } else {
            cues.push_back({w.startTime, std::max(w.startTime, w.endTime), w.word});
            open = true;
        }
        sentenceEnded = endsSentence(w.word);
        previousEnd = w.endTime;
    }
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (i + 1 < cues.size()) {
            cues[i].end = std::min(cues[i].end, cues[i + 1].start);
        }
        cues[i].text = twoLines(cues[i].text);
    }
    return cues;
}

std::string cueTime(double seconds, char millisecondSeparator) {
    const long long ms = std::llround(std::max(0.0, seconds) * 1000.0);
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, millisecondSeparator, ms % 1000);
    return text;
}

std::string subRip(const std::vector<Cue>& cues) {
    std::string out;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        out += std::to_string(i + 1) + "\n" + cueTime(cues[i].start, ',') + " --> " +
               cueTime(cues[i].end, ',') + "\n" + cues[i].text + "\n\n";
    }
    return out;
}

std::string webVtt(const std::vector<Cue>& cues) {
    std::string out = "WEBVTT\n\n";
    for (const Cue& cue : cues) {
        out += cueTime(cue.start, '.') + " --> " + cueTime(cue.end, '.') + "\n" +
               escapedForVtt(cue.text) + "\n\n";
    }
    return out;
}

}  // namespace murmeltide::cli
