#include "FfmpegAudio.hpp"

#include "murmeltide/audio/FfmpegLibraries.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide::detail {

namespace {

const ffmpeg::Libraries& av() {
    return ffmpeg::libraries();
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av().av_strerror(code, text, sizeof text);
    return text;
}

// "4,000,000,000": a rate of ten digits is hard to read otherwise.
std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// What a RIFF/WAVE file's chunks state: the rate of its format chunk and the size of its data
// chunk (none where the file streams its data with a size of 0 or 2^32 - 1, as a pipe's writer
// leaves it), or nothing for any other file.
struct StatedWave {
    std::uint32_t rate = 0;
    std::optional<std::uint32_t> dataBytes;
};

std::optional<StatedWave> statedWave(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) ||
        (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::optional<StatedWave> stated;
    // A few chunks (JUNK, bext, ds64, LIST) may come first; the format and data chunks are
    // never far.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), sizeof head))
            return stated;
        const std::uint32_t size = littleEndian32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char format[8];
            if (size < sizeof format || !in.read(reinterpret_cast<char*>(format), sizeof format))
                return stated;
            stated = StatedWave{littleEndian32(format + 4), std::nullopt};
            if (!in.seekg(std::streamoff(size) + (size & 1) - std::streamoff(sizeof format),
                          std::ios::cur))
                return stated;
            continue;
        }
        if (std::memcmp(head, "data", 4) == 0) {
            if (stated && size != 0 && size != 0xFFFFFFFFu && std::memcmp(header, "RIFF", 4) == 0)
                stated->dataBytes = size;
            return stated;
        }
        if (!in.seekg(std::streamoff(size) + (size & 1), std::ios::cur))
            return stated;
    }
    return stated;
}

bool isRecordingRate(double rate) {
    return rate >= AudioFileError::lowestFileRate && rate <= AudioFileError::highestFileRate;
}

}  // namespace

struct AudioFileReader::State {
    std::filesystem::path path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AudioFormat processing;
    std::int64_t estimated = 0;
    // What the header states (frames at the file's rate) where its codec's samples have a fixed
    // width, so that the claim is exact: a WAV file's data size. 0 otherwise.
    std::int64_t statedExactly = 0;
    std::int64_t decodedFrames = 0;
    int damagedPackets = 0;
    // Decoded but not yet handed out, one vector per channel.
    std::vector<std::vector<float>> pending;
    std::size_t pendingOffset = 0;
    bool demuxerDone = false;
    bool decoderDone = false;
    // The input side swr was last configured for.
    int swrFormat = -1;
    int swrRate = 0;
    AVChannelLayout swrLayout{};

    ~State() {
        av().av_channel_layout_uninit(&swrLayout);
        av().swr_free(&swr);
        av().av_frame_free(&frame);
        av().av_packet_free(&packet);
        av().avcodec_free_context(&codec);
        av().avformat_close_input(&format);
    }

    [[noreturn]] void fail(AudioFileError::Kind kind, int code, const std::string& reason) {
        throw AudioFileError(kind, path, code, reason);
    }

    std::size_t pendingFrames() const {
        return pending.empty() ? 0 : pending[0].size() - pendingOffset;
    }

    void configureSwr(const AVFrame* f) {
        if (swr && f->format == swrFormat && f->sample_rate == swrRate &&
            av().av_channel_layout_compare(&f->ch_layout, &swrLayout) == 0) {
            return;
        }
        av().swr_free(&swr);
        AVChannelLayout outLayout{};
        av().av_channel_layout_default(&outLayout, static_cast<int>(processing.channelCount));
        AVChannelLayout inLayout{};
        if (av().av_channel_layout_copy(&inLayout, &f->ch_layout) < 0 ||
            inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av().av_channel_layout_uninit(&inLayout);
            av().av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
        }
        int rc = av().swr_alloc_set_opts2(
            &swr, &outLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(processing.sampleRate),
            &inLayout, static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av().av_channel_layout_uninit(&outLayout);
        if (rc >= 0)
            rc = av().swr_init(swr);
        if (rc < 0) {
            av().av_channel_layout_uninit(&inLayout);
            fail(AudioFileError::Kind::readFailed, rc,
                 "cannot convert decoded samples: " + avError(rc));
        }
        swrFormat = f->format;
        swrRate = f->sample_rate;
        av().av_channel_layout_uninit(&swrLayout);
        swrLayout = inLayout;
    }

    void appendConverted(const AVFrame* f) {
        if (f)
            configureSwr(f);
        int capacity = av().swr_get_out_samples(swr, f ? f->nb_samples : 0);
        if (capacity <= 0)
            return;
        std::size_t channels = processing.channelCount;
        // Compact what was handed out before growing.
        if (pendingOffset > 0) {
            for (auto& ch : pending)
                ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(pendingOffset));
            pendingOffset = 0;
        }
        std::size_t start = pending[0].size();
        std::vector<uint8_t*> planes(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            pending[c].resize(start + static_cast<std::size_t>(capacity));
            planes[c] = reinterpret_cast<uint8_t*>(pending[c].data() + start);
        }
        int got = av().swr_convert(swr, planes.data(), capacity,
                                   f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                   f ? f->nb_samples : 0);
        if (got < 0) {
            fail(AudioFileError::Kind::readFailed, got,
                 "cannot convert decoded samples: " + avError(got));
        }
        for (auto& ch : pending)
            ch.resize(start + static_cast<std::size_t>(got));
    }

    void receiveFrames() {
        for (;;) {
            int rc = av().avcodec_receive_frame(codec, frame);
            if (rc == AVERROR(EAGAIN))
                return;
            if (rc == AVERROR_EOF) {
                decoderDone = true;
                if (swr)
                    appendConverted(nullptr);  // what the converter still holds
                return;
            }
            // Decoders that decode as their frames are asked for report a damaged packet here
            // (a WAV file cut inside a sample, a FLAC frame overwritten): skipped as well.
            if (rc == AVERROR_INVALIDDATA) {
                ++damagedPackets;
                continue;
            }
            if (rc < 0)
                fail(AudioFileError::Kind::readFailed, rc, avError(rc));
            decodedFrames += frame->nb_samples;
            appendConverted(frame);
            av().av_frame_unref(frame);
        }
    }

    // Decodes until at least `frames` frames are pending or the file ends.
    void fill(std::size_t frames) {
        while (pendingFrames() < frames && !decoderDone) {
            if (!demuxerDone) {
                int rc = av().av_read_frame(format, packet);
                if (rc == AVERROR_EOF) {
                    demuxerDone = true;
                    av().avcodec_send_packet(codec, nullptr);
                } else if (rc < 0) {
                    fail(AudioFileError::Kind::readFailed, rc, avError(rc));
                } else {
                    if (packet->stream_index == streamIndex) {
                        rc = av().avcodec_send_packet(codec, packet);
                        // A decoder with full output takes the packet only once its frames
                        // are collected; dropping it would lose audio.
                        while (rc == AVERROR(EAGAIN)) {
                            receiveFrames();
                            rc = av().avcodec_send_packet(codec, packet);
                        }
                        // A damaged packet is skipped, as players do; the rest still decodes,
                        // and the reader says so once it is through.
                        damagedPackets += rc == AVERROR_INVALIDDATA ? 1 : 0;
                        if (rc < 0 && rc != AVERROR_INVALIDDATA) {
                            av().av_packet_unref(packet);
                            fail(AudioFileError::Kind::readFailed, rc, avError(rc));
                        }
                    }
                    av().av_packet_unref(packet);
                }
            }
            receiveFrames();
        }
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    using Kind = AudioFileError::Kind;
    // Only local files: without the explicit protocol a name such as "pipe:0" or "concat:a|b"
    // would be taken as an FFmpeg URL, and the whitelist keeps demuxers that open further
    // inputs (playlists, references) on local files too.
    const std::string url = "file:" + path.string();
    AVDictionary* options = nullptr;
    av().av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = av().avformat_open_input(&s.format, url.c_str(), nullptr, &options);
    av().av_dict_free(&options);
    if (rc >= 0)
        rc = av().avformat_find_stream_info(s.format, nullptr);
    if (rc < 0) {
        if (const auto stated = statedWave(path); stated && !isRecordingRate(stated->rate))
            s.fail(Kind::unsupportedSampleRate, AVERROR_INVALIDDATA, grouped(stated->rate));
        s.fail(Kind::openFailed, rc, avError(rc));
    }
    const AVCodec* decoder = nullptr;
    s.streamIndex = av().av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (s.streamIndex < 0 || !decoder) {
        s.fail(Kind::openFailed, s.streamIndex < 0 ? s.streamIndex : AVERROR_DECODER_NOT_FOUND,
               "no decodable audio stream");
    }
    AVStream* stream = s.format->streams[s.streamIndex];
    s.codec = av().avcodec_alloc_context3(decoder);
    if (!s.codec)
        s.fail(Kind::openFailed, AVERROR(ENOMEM), avError(AVERROR(ENOMEM)));
    rc = av().avcodec_parameters_to_context(s.codec, stream->codecpar);
    if (rc >= 0)
        rc = av().avcodec_open2(s.codec, decoder, nullptr);
    if (rc < 0)
        s.fail(Kind::openFailed, rc, avError(rc));
    if (s.codec->sample_rate <= 0 || s.codec->ch_layout.nb_channels <= 0) {
        s.fail(Kind::openFailed, AVERROR_INVALIDDATA, "audio stream without rate or channels");
    }
    // Refused before a sample is read: at 1 Hz a WAV file of 96 KB claims thirteen hours, which
    // brought up to 16 kHz takes gigabytes, and no recording is made there.
    if (!isRecordingRate(s.codec->sample_rate)) {
        s.fail(Kind::unsupportedSampleRate, AVERROR_INVALIDDATA,
               grouped(static_cast<std::uint64_t>(s.codec->sample_rate)));
    }
    s.processing = AudioFormat::standard(
        s.codec->sample_rate, static_cast<std::uint32_t>(s.codec->ch_layout.nb_channels));
    if (stream->duration > 0 && stream->time_base.den > 0) {
        s.estimated = av().av_rescale_q(stream->duration, stream->time_base,
                                        AVRational{1, s.codec->sample_rate});
    } else if (s.format->duration > 0) {
        s.estimated = av().av_rescale(s.format->duration, s.codec->sample_rate, AV_TIME_BASE);
    }
    // The length is the header's claim (a WAV file's data size, say), which a cut-off or
    // hostile file overstates by any amount: a codec of fixed sample width holds no more frames
    // than its bytes.
    const int bits = av().av_get_bits_per_sample(s.codec->codec_id);
    std::error_code sizeUnknown;
    const auto bytes = std::filesystem::file_size(path, sizeUnknown);
    if (bits > 0 && !sizeUnknown) {
        const auto held =
            static_cast<std::int64_t>(static_cast<double>(bytes) * 8.0 /
                                      (double(bits) * double(s.codec->ch_layout.nb_channels)));
        s.estimated = std::min(s.estimated, held);
        // FFmpeg sizes a WAV file's stream by the bytes it holds, so the data chunk tells
        // whether the file was cut off.
        const auto wave = statedWave(path);
        if (wave && wave->dataBytes && stream->codecpar->block_align > 0) {
            s.statedExactly = *wave->dataBytes / stream->codecpar->block_align;
        }
    }
    s.pending.resize(s.processing.channelCount);
    s.packet = av().av_packet_alloc();
    s.frame = av().av_frame_alloc();
    if (!s.packet || !s.frame)
        s.fail(Kind::openFailed, AVERROR(ENOMEM), avError(AVERROR(ENOMEM)));
}

AudioFileReader::~AudioFileReader() = default;

const AudioFormat& AudioFileReader::processingFormat() const noexcept {
    return state_->processing;
}

std::int64_t AudioFileReader::estimatedFrames() const noexcept {
    return std::max<std::int64_t>(0, state_->estimated);
}

std::string AudioFileReader::formatDescription() const {
    return std::string(av().avcodec_get_name(state_->codec->codec_id)) + ", " +
           state_->processing.description();
}

std::uint32_t AudioFileReader::read(AudioPCMBuffer& buffer, std::uint32_t frames) {
    State& s = *state_;
    frames = std::min(frames, buffer.frameCapacity());
    s.fill(frames);
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames, s.pendingFrames()));
    for (std::uint32_t c = 0; c < s.processing.channelCount; ++c) {
        float* dst = buffer.floatChannelData(c);
        if (n > 0)
            std::memcpy(dst, s.pending[c].data() + s.pendingOffset, n * sizeof(float));
    }
    s.pendingOffset += n;
    buffer.setFrameLength(n);
    return n;
}

std::optional<std::string> AudioFileReader::damage() const {
    const State& s = *state_;
    if (!s.decoderDone || s.pendingFrames() > 0)
        return std::nullopt;
    const double rate = s.codec->sample_rate;
    // Up to 10 ms short is a header rounding its size, not audio lost.
    if (s.statedExactly > 0 && s.decodedFrames + s.codec->sample_rate / 100 < s.statedExactly) {
        return "it ends at " + formatFixed(static_cast<double>(s.decodedFrames) / rate, 2) +
               " s of the " + formatFixed(static_cast<double>(s.statedExactly) / rate, 2) +
               " s its header states";
    }
    if (s.damagedPackets > 0) {
        return std::to_string(s.damagedPackets) +
               (s.damagedPackets == 1 ? " damaged packet was" : " damaged packets were") +
               " left out";
    }
    return std::nullopt;
}

struct MonoResampler::State {
    SwrContext* swr = nullptr;
    double ratio = 1;  // output samples per input sample
    ~State() { av().swr_free(&swr); }
};

MonoResampler::MonoResampler(double inputRate, double outputRate, Quality quality)
    : state_(std::make_unique<State>()) {
    if (!(inputRate >= 1 && inputRate <= INT_MAX && outputRate >= 1 && outputRate <= INT_MAX)) {
        throw ResampleError("unsupported sample rates " + formatDouble(inputRate) + " Hz to " +
                            formatDouble(outputRate) + " Hz");
    }
    state_->ratio = outputRate / inputRate;
    // SoX's resampler at its very-high precision for the mastering quality; FFmpeg's own with a
    // long filter when SoX's is not built in, and its defaults for the standard quality.
    auto setUp = [&](bool soxr, bool longFilter) {
        av().swr_free(&state_->swr);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int rc = av().swr_alloc_set_opts2(
            &state_->swr, &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(outputRate)),
            &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(inputRate)), 0, nullptr);
        if (rc < 0)
            return rc;
        if (soxr) {
            av().av_opt_set_int(state_->swr, "resampler", SWR_ENGINE_SOXR, 0);
            av().av_opt_set_double(state_->swr, "precision", 28, 0);
        } else if (longFilter) {
            av().av_opt_set_int(state_->swr, "filter_size", 64, 0);
            av().av_opt_set_int(state_->swr, "phase_shift", 12, 0);
        }
        return av().swr_init(state_->swr);
    };
    const bool mastering = quality == Quality::mastering;
    int rc = mastering ? setUp(true, false) : -1;
    if (rc < 0)
        rc = setUp(false, mastering);
    if (rc < 0)
        throw ResampleError("cannot set up the resampler: " + avError(rc));
}

MonoResampler::~MonoResampler() = default;

std::size_t MonoResampler::convert(const float* input, std::size_t count, float* out,
                                   std::size_t capacity) {
    auto call = [&](const float* from, std::size_t n, float* to, std::size_t room) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(from);
        uint8_t* dst = reinterpret_cast<uint8_t*>(to);
        int got = av().swr_convert(state_->swr, &dst,
                                   static_cast<int>(std::min<std::size_t>(room, INT_MAX)),
                                   from ? &in : nullptr, from ? static_cast<int>(n) : 0);
        if (got < 0)
            throw ResampleError(avError(got));
        return static_cast<std::size_t>(got);
    };
    if (!input || count == 0)
        return call(input, count, out, capacity);
    // The resampler sizes its working buffers by the room it is given, and SoX's grows its queue
    // by what one call yields: asked for millions of samples at once (a file that claims a rate
    // of a few hertz, brought up to 16 kHz) it allocates and clears hundreds of megabytes. Fed in
    // pieces of a bounded output, both stay small; what a piece yields beyond its room waits in
    // the resampler for the next call or the drain.
    constexpr std::size_t kPieceOutput = 1 << 16;
    const auto piece = static_cast<std::size_t>(
        std::max(1.0, std::floor(static_cast<double>(kPieceOutput) / state_->ratio)));
    std::size_t written = 0;
    for (std::size_t at = 0; at < count; at += piece) {
        const std::size_t n = std::min(piece, count - at);
        const std::size_t room = std::min(capacity - written, 2 * kPieceOutput);
        written += call(input + at, n, out + written, room);
    }
    return written;
}

}  // namespace murmeltide::detail
