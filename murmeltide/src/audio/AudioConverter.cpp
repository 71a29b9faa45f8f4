/*
 * Turns audio of one rate, channel count and sample type into a single channel of float samples at
 * another rate. PCM buffers with one or two channels are reduced to one and go through
 * `convertMono`, which builds a new resampler for each call; buffers with more channels are
 * averaged and interpolated linearly in `mixDownAndResample`. Captured sample buffers are first
 * copied into a PCM buffer. Files are averaged to mono block by block, then converted in one go by
 * `resample`. The conversion methods are const and keep no samples between calls. Many allocation
 * and resampler failures are rethrown as `AudioConverterError`, so callers can tell them apart by
 * kind.
 */
#include "murmeltide/audio/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "ChannelMix.hpp"
#include "FfmpegAudio.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

using detail::AudioFileReader;
using detail::MonoResampler;
using detail::ResampleError;

namespace {

// An AudioSampleBuffer copy status for data shorter than the frames it declares.
constexpr std::int32_t kSampleBufferArrayTooSmall = -12737;
// Output room, in frames, offered to the resampler on each call while its tail is drained.
constexpr std::size_t kDrainFrames = 4096;

// Gives the text for errors built from a kind alone. The last two cases must stay worded like the
// factories `conversionFailed` and `sampleBufferCopyFailed` below, which fill in a cause or a
// status.
const char* describe(AudioConverterError::Kind kind) {
    switch (kind) {
        case AudioConverterError::Kind::failedToCreateConverter:
            return "Failed to create audio converter";
        case AudioConverterError::Kind::failedToCreateBuffer:
            return "Failed to create conversion buffer";
        case AudioConverterError::Kind::sampleBufferFormatMissing:
            return "Sample buffer is missing a valid audio format description.";
        case AudioConverterError::Kind::failedToCreateSourceFormat:
            return "Failed to create an audio format for the source samples.";
        case AudioConverterError::Kind::conversionFailed:
            return "Audio conversion failed: Unknown error";
        case AudioConverterError::Kind::sampleBufferCopyFailed:
            return "Failed to copy samples from the captured sample buffer (status: 0)";
    }
    // Reached only by a value outside the enumerators, which gets the same text as an unknown
    // conversion failure.
    return "Audio conversion failed: Unknown error";
}

// The one channel a conversion keeps: to a mono output the mean of the (one or two) input
// channels, to a wider output the first input channel (a mono input fills every channel).
std::vector<float> channelZeroSource(const AudioPCMBuffer& buffer, const AudioFormat& output) {
    std::vector<float> first = buffer.channelAsFloat(0);
    // Only stereo to mono mixes. Samples 0.2 and 0.6 become (0.2 + 0.6) * 0.5 = 0.4; for a wider
    // output the second channel is dropped.
    if (buffer.format().channelCount == 2 && output.channelCount == 1) {
        std::vector<float> second = buffer.channelAsFloat(1);
        for (std::size_t i = 0; i < first.size(); ++i)
            first[i] = (first[i] + second[i]) * 0.5f;
    }
    return first;
}

// Allocates a PCM buffer and turns running out of memory into `failedToCreateBuffer`, so callers
// need not handle `std::bad_alloc` for it.
AudioPCMBuffer makeBuffer(const AudioFormat& format, std::uint32_t frames) {
    try {
        return AudioPCMBuffer(format, frames);
    } catch (const std::bad_alloc&) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
}

// Mono at the file's own rate: one channel is taken as it is, more are averaged.
void appendMono(const AudioPCMBuffer& block, std::vector<float>& out) {
    // The old size must be noted before the resize and `out.data()` taken after it, because
    // growing the vector may move its storage. Only `frameLength` frames are appended, so a partly
    // filled last block adds no stale samples.
    const std::size_t start = out.size();
    out.resize(start + block.frameLength());
    detail::averageChannels(block, block.frameLength(), out.data() + start);
}

}  // namespace

AudioConverterError::AudioConverterError(Kind kind)
    : AudioConverterError(kind, describe(kind), 0) {}

AudioConverterError::AudioConverterError(Kind kind, std::string description, std::int32_t status)
    : MurmeltideError(std::move(description)), kind_(kind), status_(status) {}

// Without an underlying message the text equals the one `describe` gives for this kind.
AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    return AudioConverterError(Kind::conversionFailed,
                               "Audio conversion failed: " + underlying.value_or("Unknown error"),
                               0);
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(Kind::sampleBufferCopyFailed,
                               "Failed to copy samples from the captured sample buffer (status: " +
                                   std::to_string(status) + ")",
                               status);
}

namespace {

// Builds the whole message for a file error. `reason` is a clause naming the cause, except for an
// unsupported rate.
std::string describeFileFailure(AudioFileError::Kind kind, const std::filesystem::path& path,
                                const std::string& reason) {
    const std::string name = "\"" + path.string() + "\"";
    switch (kind) {
        case AudioFileError::Kind::openFailed:
            return "The audio file " + name + " could not be opened: " + reason;
        case AudioFileError::Kind::readFailed:
            return "Reading the audio file " + name + " failed: " + reason;
        // Here `reason` must be the rate itself: "500" gives "states a sample rate of 500 Hz".
        case AudioFileError::Kind::unsupportedSampleRate:
            return "The audio file " + name + " states a sample rate of " + reason +
                   " Hz; audio files are read at 1,000 Hz to 384,000 Hz";
    }
    return "The audio file " + name + " could not be read: " + reason;
}

}  // namespace

// The base class is initialised before the members, so the message is built while `path` still
// holds its value; only afterwards is it moved into `path_`.
AudioFileError::AudioFileError(Kind kind, std::filesystem::path path, int code,
                               const std::string& reason)
    : MurmeltideError(describeFileFailure(kind, path, reason)),
      kind_(kind),
      path_(std::move(path)),
      code_(code) {}

// Without a target format the output is `AudioFormat::standard` at 16,000 Hz.
AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"),
      targetFormat_(targetFormat.value_or(AudioFormat::standard(16000))),
      debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(AudioFormat::standard(sampleRate), debug) {}

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
    // A buffer already in the target format skips conversion and yields its channel 0, even if the
    // format has more channels. One without float data or frames yields an empty result.
    if (formatsMatch(buffer.format(), targetFormat_)) {
        if (!buffer.floatChannelData(0) || buffer.frameLength() == 0)
            return {};
        return buffer.channelAsFloat(0);
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer& buffer,
                                                 const AudioFormat& outputFormat) const {
    const AudioFormat& input = buffer.format();
    // Checked first because the code below handles one or two channels only. `outputFormat` then
    // supplies just its rate; its channel count no longer matters.
    if (input.channelCount > 2)
        return mixDownAndResample(buffer, outputFormat);
    if (!outputFormat.isValid()) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
    }
    // Planar float with nothing to mix is read in place: no copy of a long signal.
    const bool readInPlace = input.commonFormat == CommonFormat::pcmFormatFloat32 &&
                             !input.interleaved &&
                             (input.channelCount == 1 || outputFormat.channelCount > 1);
    try {
        std::vector<float> source;
        if (!readInPlace)
            source = channelZeroSource(buffer, outputFormat);
        // `source` is declared outside the branch because `data` may point into it until
        // `convertMono` returns. When reading in place it stays empty and `data` points into the
        // caller's buffer.
        const float* data = readInPlace ? buffer.floatChannelData(0) : source.data();
        return convertMono(data, buffer.frameLength(), input.sampleRate, outputFormat.sampleRate);
    } catch (const std::bad_alloc&) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
}

// Converts one channel in two phases: all input is fed into an output sized from the rate ratio,
// then the resampler is drained until it has nothing left. `data` must hold `frames` samples and
// is only read. Callers turn `std::bad_alloc` into `failedToCreateBuffer`.
std::vector<float> AudioConverter::convertMono(const float* data, std::size_t frames,
                                               double inputRate, double outputRate) const {
    // Rounded up so that a fractional last frame has room: 100 frames from 48,000 to 16,000 Hz
    // give 33.3, hence 34.
    const double firstCapacity = std::ceil(static_cast<double>(frames) * (outputRate / inputRate));
    // Written as a negated `<=` so that NaN is refused too: zero frames with an input rate of 0
    // give 0 * infinity, which a plain `>` would let through to the size cast below.
    if (!(firstCapacity <= std::numeric_limits<std::uint32_t>::max())) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
    std::vector<float> result;
    // Equal rates need no filter; the samples are copied unchanged.
    if (inputRate == outputRate) {
        result.assign(data, data + frames);
    } else {
        std::optional<MonoResampler> resampler;
        try {
            resampler.emplace(inputRate, outputRate, MonoResampler::Quality::mastering);
        } catch (const ResampleError&) {
            // A failure while setting up is reported as a converter that could not be created,
            // while one during the passes below becomes `conversionFailed` with the resampler's
            // message.
            throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
        }
        try {
            // The first pass fills a correctly sized output; the input goes in in pieces so the
            // resampler's own buffers stay small whatever the length.
            constexpr std::size_t kPiece = 1 << 20;
            result.resize(static_cast<std::size_t>(firstCapacity));
            std::size_t written = 0;
            // 2,500,000 frames go in as two pieces of 1,048,576 and one of 402,848. Each call
            // writes after what earlier ones produced and is offered only the room that remains.
            for (std::size_t at = 0; at < frames; at += kPiece) {
                const std::size_t count = std::min(kPiece, frames - at);
                written += resampler->convert(data + at, count, result.data() + written,
                                              result.size() - written);
            }
            // Cut to what was really written before draining; otherwise unused zeros would stand
            // between the first pass and the tail.
            result.resize(written);
            // A null input of zero frames asks for samples the resampler still holds. Each round
            // adds room for 4,096 frames and trims it to the number received, so the round that
            // gets 0 leaves the result unchanged and ends the loop.
            for (;;) {
                const std::size_t start = result.size();
                result.resize(start + kDrainFrames);
                const std::size_t got =
                    resampler->convert(nullptr, 0, result.data() + start, kDrainFrames);
                result.resize(start + got);
                if (got == 0)
                    break;
            }
        } catch (const ResampleError& e) {
            throw AudioConverterError::conversionFailed(e.what());
        }
    }
    if (debug_) {
        logger_.debug(
            "Audio conversion: " + std::to_string(frames) + " samples → " +
            std::to_string(result.size()) + " samples, ratio: " +
            formatDouble(static_cast<double>(result.size()) / static_cast<double>(frames)));
    }
    return result;
}

// Handles buffers with more than two channels without the resampler: all channels are averaged,
// then each output sample is interpolated between its two nearest input samples.
std::vector<float> AudioConverter::mixDownAndResample(const AudioPCMBuffer& buffer,
                                                      const AudioFormat& outputFormat) const {
    const AudioFormat& input = buffer.format();
    if (!buffer.floatChannelData(0))
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    const std::uint32_t channels = input.channelCount;
    const std::size_t frames = buffer.frameLength();

    std::vector<float> mono(frames);
    detail::averageChannels(buffer, frames, mono.data());

    std::vector<float> result;
    if (input.sampleRate == outputFormat.sampleRate) {
        result = std::move(mono);
    } else {
        // `step` is the distance in input frames between output samples: 44,100 to 16,000 Hz gives
        // 2.75625. Output 1 then lies at 2.75625, so k is 2, `frac` is 0.75625, and the result is
        // 0.24375 of frame 2 plus 0.75625 of frame 3.
        const double step = input.sampleRate / outputFormat.sampleRate;
        const double count = std::trunc(static_cast<double>(frames) / step);
        // The comparison also turns a NaN count into 0, so it never reaches the integer cast.
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        result.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double pos = static_cast<double>(i) * step;
            const auto k = static_cast<std::size_t>(pos);
            const auto frac = static_cast<float>(pos - static_cast<double>(k));
            if (k + 1 < frames) {
                result[i] = mono[k] * (1.0f - frac) + mono[k + 1] * frac;
            } else if (k < frames) {
                // There is no next frame to blend with, so the last one is held. Four frames from
                // 8,000 to 16,000 Hz give eight outputs, and output 7 at position 3.5 takes frame
                // 3 as it is.
                result[i] = mono[k];
            } else {
                result[i] = 0;
            }
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      formatDouble(input.sampleRate) + "Hz → " +
                      formatDouble(outputFormat.sampleRate) + "Hz");
    }
    return result;
}

// Derives seconds from the reader's frame estimate without reading samples here: 480,000 frames at
// 48,000 Hz give 10. An estimate or rate that is not positive gives no value.
std::optional<double> statedAudioDuration(const std::filesystem::path& file) {
    const AudioFileReader reader(file);
    const std::int64_t frames = reader.estimatedFrames();
    const double rate = reader.processingFormat().sampleRate;
    if (frames <= 0 || !(rate > 0)) {
        return std::nullopt;
    }
    return static_cast<double>(frames) / rate;
}

// Reads the file to its end, reusing one block and discarding the samples, and only then asks the
// reader what damage it met.
std::optional<std::string> audioFileDamage(const std::filesystem::path& file) {
    AudioFileReader reader(file);
    constexpr std::uint32_t kBlock = 4096;
    AudioPCMBuffer block = makeBuffer(reader.processingFormat(), kBlock);
    while (reader.read(block, kBlock) > 0) {
    }
    return reader.damage();
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    AudioFileReader reader(path);
    const AudioFormat& processing = reader.processingFormat();
    // The reader refuses rates no recording has, so the rate is at most a few hundred kHz.
    const double fileRate = processing.sampleRate;
    // The container's duration is only a hint and may be hostile: reserve at most a few hours,
    // never more than the file's bytes can hold, and read on without a reservation when even
    // that cannot be had. No codec at its lowest usual rate (Opus at 6 kbit/s, 48 kHz) packs
    // more than 64 frames into a byte; a 2 KB MP3 whose Info frame claims two days would
    // otherwise reserve 700 MB. Audio packed tighter than that (long silence) only grows as it
    // is read.
    constexpr double kReserveSeconds = 3.0 * 3600.0;
    constexpr double kReserveRate = 192000.0;
    constexpr double kMaxFramesPerByte = 64.0;
    std::error_code sizeUnknown;
    const auto bytes = std::filesystem::file_size(path, sizeUnknown);
    // An unknown size becomes infinity, so it drops out of the `std::min` calls below.
    const double framesInFile = sizeUnknown ? std::numeric_limits<double>::infinity()
                                            : static_cast<double>(bytes) * kMaxFramesPerByte;
    // About a second per read, but never more than a few MB of samples (the channel count comes
    // from the file), nor more than the file's bytes can hold.
    constexpr double kMaxBlockSamples = 1 << 20;
    const double channels = std::max<double>(1, processing.channelCount);
    // Eight channels at 192,000 Hz are limited to 1,048,576 / 8 = 131,072 frames. The lower bound
    // of 4,096 wins over all limits, so a tiny file or a huge channel count still gets a usable
    // block.
    const auto blockFrames = static_cast<std::uint32_t>(std::max(
        4096.0,
        std::min({std::trunc(fileRate), std::floor(kMaxBlockSamples / channels), framesInFile})));

    std::vector<float> mono;
    AudioPCMBuffer block = makeBuffer(processing, blockFrames);
    // At 48,000 Hz the time limit alone allows 518,400,000 samples, but a 2,000-byte file is held
    // to 2,000 * 64 = 128,000.
    const double cap = std::min(std::min(fileRate, kReserveRate) * kReserveSeconds, framesInFile);
    const auto estimated = static_cast<double>(reader.estimatedFrames());
    try {
        // The reservation only saves regrowth. If it fails, the vector is still empty and valid,
        // and the loop below grows it as needed.
        mono.reserve(static_cast<std::size_t>(std::min(estimated, cap)));
    } catch (const std::exception&) {
    }
    try {
        while (reader.read(block, blockFrames) > 0)
            appendMono(block, mono);
    } catch (const std::bad_alloc&) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
    // Mono samples already at the target rate are returned without another copy.
    if (mono.empty() || fileRate == targetFormat_.sampleRate)
        return mono;
    return resample(mono, fileRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resample(const std::vector<float>& samples, double sourceRate,
                                            double destinationRate) const {
    // Rates are checked before the samples, so an invalid rate throws even for empty input, unlike
    // in the overload below.
    if (!AudioFormat::standard(sourceRate).isValid() ||
        !AudioFormat::standard(destinationRate).isValid()) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
    }
    if (samples.empty())
        return {};
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
    // The samples are already one planar float channel: converted where they lie.
    try {
        return convertMono(samples.data(), samples.size(), sourceRate, destinationRate);
    } catch (const std::bad_alloc&) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
}

std::vector<float> AudioConverter::resample(const std::vector<float>& samples,
                                            double sourceRate) const {
    // Empty input, or input already at the target rate, returns here without the rate checks of
    // the three-argument overload.
    if (samples.empty())
        return {};
    if (sourceRate == targetFormat_.sampleRate)
        return samples;
    return resample(samples, sourceRate, targetFormat_.sampleRate);
}

// Copies captured audio into a PCM buffer of the same format, checking format, count and data size
// in turn before any byte is copied.
AudioPCMBuffer AudioConverter::extractAVAudioPCMBuffer(
    const AudioSampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.format)
        throw AudioConverterError(AudioConverterError::Kind::sampleBufferFormatMissing);
    const AudioFormat& format = *sampleBuffer.format;
    if (!format.isValid())
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
    // Both ends are checked before the cast to 32 bits, which would otherwise turn -1 into
    // 4,294,967,295 frames.
    if (sampleBuffer.sampleCount < 0 ||
        sampleBuffer.sampleCount > std::numeric_limits<std::uint32_t>::max()) {
        throw AudioConverterError(AudioConverterError::Kind::failedToCreateBuffer);
    }
    const auto frames = static_cast<std::uint32_t>(sampleBuffer.sampleCount);
    AudioPCMBuffer buffer = makeBuffer(format, frames);
    // Set explicitly because later conversion reads `frameLength`, not the capacity.
    buffer.setFrameLength(frames);
    if (frames > 0) {
        // With the capacity equal to the frame count, the buffer's layout (planes one after
        // another, or frames interleaved) is the captured layout.
        const std::size_t needed = buffer.byteCapacity();
        // Too little data is an error rather than a short copy; bytes beyond `needed` are ignored.
        if (sampleBuffer.data.size() < needed) {
            throw AudioConverterError::sampleBufferCopyFailed(kSampleBufferArrayTooSmall);
        }
        std::memcpy(buffer.bytes(), sampleBuffer.data.data(), needed);
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(
    const AudioSampleBuffer& sampleBuffer) const {
    // Goes straight to `convertBuffer`, without the matching-format shortcut of `resampleBuffer`.
    // Mono or stereo input already at the target rate is then copied by `convertMono`.
    return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

}  // namespace murmeltide
