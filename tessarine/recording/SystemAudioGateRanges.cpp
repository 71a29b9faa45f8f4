// The system-audio gate's hysteresis over a recorded file.

#include "recording/CaptureBuffers.h"
#include "shared/AudioFile.h"

namespace tessarine {

// Walks the file block by block with a two-threshold state: a loud block opens a region, quieter
// sound prolongs it, and a long enough quiet stretch closes it.
QList<TimeRange> SystemAudioGate::activeRanges(const QString& path) {
    QList<TimeRange> regions;
    std::unique_ptr<AudioFileReader> reader;
    try {
        reader = AudioFileReader::open(path);
    } catch (const AudioFileError&) {
        return regions;
    }
    const double rate = reader->sampleRate();
    // Written this way round so that a NaN rate is refused too.
    if (!(rate > 0))
        return regions;
    AudioPCMBuffer block(reader->processingFormat(), fileBlockFrames);
    if (block.isNull() || reader->framePosition() >= reader->length())
        return regions;

    double t = 0, start = 0, lastSound = 0;
    bool active = false;
    for (;;) {
        std::uint32_t frames = 0;
        try {
            frames = reader->read(block, fileBlockFrames);
        } catch (const AudioFileError&) {
            // The open region ends where the last successful read ended.
            if (active)
                regions.append({start, t});
            return regions;
        }
        if (frames == 0)
            break;
        // Uses the frames actually read, so a short last block counts at its true length: 2400
        // frames at 48 kHz add 0.05 s.
        const double end = t + frames / rate;
        const float level = bufferRMS(block.view()).level;
        if (!active) {
            if (level > activateThreshold) {
                active = true;
                start = t;
                lastSound = end;
            }
        } else if (level > deactivateThreshold) {
            lastSound = end;
        } else if (end - lastSound >= holdTime) {
            // The hold is not part of the region. With a hold of 1 s, sound ending at 3.0 and a
            // quiet block ending at 4.0 close it at 3.0.
            regions.append({start, lastSound});
            active = false;
        }
        t = end;
        if (reader->framePosition() >= reader->length())
            break;
    }
    if (active)
        regions.append({start, t});
    return regions;
}

QList<TimeRange> SystemAudioGate::shiftedRanges(const QList<TimeRange>& regions, double offset) {
    QList<TimeRange> out;
    out.reserve(regions.size());
    for (const TimeRange& r : regions)
        out.append({r.lower + offset, r.upper + offset});
    return out;
}

}  // namespace tessarine
