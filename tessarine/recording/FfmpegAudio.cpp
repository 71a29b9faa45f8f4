// The recording pipeline's FFmpeg side: reading compressed tracks, writing AAC into .m4a and
// converting sample rates. The only file of the application that includes FFmpeg's headers.

#include "murmeltide/audio/FfmpegLibraries.hpp"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/AudioFile.h"

namespace tessarine {

namespace {

// FFmpeg, opened at its first use; a failure to open it is a failure of the file at hand.
const murmeltide::ffmpeg::Libraries& av() {
    // Turned into AudioFileError, so that a caller handles a missing library like an unreadable
    // file.
    try {
        return murmeltide::ffmpeg::libraries();
    } catch (const murmeltide::ffmpeg::LoadError& error) {
        throw AudioFileError(QString::fromStdString(error.what()));
    }
}

// libavutil and libswresample alone, for a sample-rate conversion that reads and writes no file.
const murmeltide::ffmpeg::Libraries& resampling() {
    try {
        return murmeltide::ffmpeg::resamplingLibraries();
    } catch (const murmeltide::ffmpeg::LoadError& error) {
        throw AudioFileError(QString::fromStdString(error.what()));
    }
}

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Names the file without its directories. AVERROR(ENOENT) is -2 and passes on errno 2; FFmpeg's
// own codes, such as AVERROR_EOF, lie far below -4096 and pass on 0.
[[noreturn]] void fail(const QString& what, const QString& path, int code) {
    // FFmpeg's codes of system failures are the negated errno.
    throw AudioFileError(
        what + u' ' + QFileInfo(path).fileName() + QStringLiteral(": ") + avError(code),
        code < 0 && code > -4096 ? -code : 0);
}

// Only plain local files: without the explicit protocol a name such as "pipe:0" or
// "concat:a|b" would be taken as an FFmpeg address.
QByteArray localURL(const QString& path) {
    return "file:" + QFile::encodeName(path);
}

// Samples are kept while a seek decodes its way to the exact frame asked for; AAC needs a
// frame or two of lead before its output is right.
constexpr std::int64_t seekPreroll = 4096;

// Decodes one audio stream into planar floats. read() has fill() feed packets to the decoder until
// enough frames wait, receiveFrames() fetches what comes out, append() converts it and adds it to
// pending_, and read() copies from there. position_ counts the frames handed out, not those
// decoded. There is no locking, so one thread at a time may use a reader.
class FfmpegFileReader final : public AudioFileReader {
public:
    explicit FfmpegFileReader(const QString& path) : path_(path) { openInput(); }

    ~FfmpegFileReader() override { closeInput(); }

    // A negative frame counts as 0, and the present position returns at once and keeps what is
    // already decoded.
    void setFramePosition(std::int64_t frame) override {
        frame = std::max<std::int64_t>(0, frame);
        if (frame == position_)
            return;
        // Near the start a plain read from the beginning is the only exact one: the encoder's
        // priming packets must be decoded first, and seeking lands after them.
        if (frame < seekPreroll) {
            // Reopening brings back a fresh decoder and clears the pending samples, so the first
            // packets are decoded as on the first open.
            closeInput();
            openInput();
            // For frame 0 nothing needs dropping; for 1500 append() discards what comes before
            // frame 1500.
            skipUntil_ = frame > 0 ? std::optional<std::int64_t>(frame) : std::nullopt;
            position_ = frame;
            return;
        }
        AVStream* st = format_->streams[stream_];
        // Frame 10000 seeks to 5904: the 4096 frames in between warm up the decoder and are then
        // dropped.
        const std::int64_t target = frame - seekPreroll;
        // The demuxer counts in ticks of the stream's time base, and its first tick may not be 0;
        // append() takes start_time off again.
        std::int64_t ts = av().av_rescale_q(target, AVRational{1, int(sampleRate_)}, st->time_base);
        if (st->start_time != AV_NOPTS_VALUE)
            ts += st->start_time;
        // Backward means at or before the target; a landing after the frame asked for could not be
        // repaired by dropping samples.
        const int rc = av().av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            fail(QStringLiteral("Could not seek in"), path_, rc);
        // The decoder may still hold frames from the old place, which would otherwise come out
        // first.
        av().avcodec_flush_buffers(codec_);
        for (auto& ch : pending_)
            ch.clear();
        pendingOffset_ = 0;
        // An earlier read may have reached the end; with these left set, fill() would get nothing
        // more.
        demuxerDone_ = decoderDone_ = false;
        skipUntil_ = frame;
        position_ = frame;
    }

    // Returns fewer frames than asked for when the buffer is smaller or the audio ends, and 0 for
    // a buffer with another channel count. The length is set to 0 first, so a throw leaves an
    // empty buffer.
    std::uint32_t read(AudioPCMBuffer& buffer, std::uint32_t frames) override {
        buffer.setFrameLength(0);
        frames = std::min(frames, buffer.frameCapacity());
        if (frames == 0 || buffer.format().channelCount != channels_)
            return 0;
        // Decoders keep the encoder's padding after the last frame; the length ends the audio.
        frames = std::uint32_t(
            std::min<std::int64_t>(frames, std::max<std::int64_t>(0, length_ - position_)));
        fill(frames);
        const auto n = std::uint32_t(std::min<std::size_t>(frames, pendingFrames()));
        for (std::uint32_t c = 0; c < channels_; ++c)
            std::memcpy(buffer.floatChannelData(c), pending_[c].data() + pendingOffset_,
                        n * sizeof(float));
        pendingOffset_ += n;
        buffer.setFrameLength(n);
        position_ += n;
        return n;
    }

private:
    void openInput() {
        const QByteArray url = localURL(path_);
        AVDictionary* options = nullptr;
        av().av_dict_set(&options, "protocol_whitelist", "file", 0);
        int rc = av().avformat_open_input(&format_, url.constData(), nullptr, &options);
        av().av_dict_free(&options);
        if (rc < 0)
            fail(QStringLiteral("Could not open"), path_, rc);
        // Some containers state rate and channels only in their packets, so a few are read ahead.
        rc = av().avformat_find_stream_info(format_, nullptr);
        if (rc < 0)
            fail(QStringLiteral("Could not read"), path_, rc);
        const AVCodec* decoder = nullptr;
        stream_ = av().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream_ < 0 || !decoder)
            fail(QStringLiteral("No audio in"), path_,
                 stream_ < 0 ? stream_ : AVERROR_DECODER_NOT_FOUND);
        AVStream* st = format_->streams[stream_];
        codec_ = av().avcodec_alloc_context3(decoder);
        if (!codec_)
            throw std::bad_alloc();
        rc = av().avcodec_parameters_to_context(codec_, st->codecpar);
        if (rc >= 0)
            rc = av().avcodec_open2(codec_, decoder, nullptr);
        if (rc < 0)
            fail(QStringLiteral("Could not decode"), path_, rc);
        // From here on there is at least one channel, which pendingFrames() relies on when it
        // reads pending_[0], and a rate that can serve as a divisor.
        if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0)
            fail(QStringLiteral("No usable audio in"), path_, AVERROR_INVALIDDATA);
        sampleRate_ = codec_->sample_rate;
        channels_ = std::uint32_t(codec_->ch_layout.nb_channels);
        const AVRational frames{1, codec_->sample_rate};
        // The stream's own duration comes first. The container's is in millionths of a second:
        // 2500000 at 48000 Hz gives 120000 frames.
        if (st->duration > 0) {
            length_ = av().av_rescale_q(st->duration, st->time_base, frames);
        } else if (format_->duration > 0) {
            length_ = av().av_rescale(format_->duration, codec_->sample_rate, AV_TIME_BASE);
        }
        // The encoder's priming is not audio of the recording: decoders drop it, so do we.
        length_ = std::max<std::int64_t>(0, length_ - std::max(0, st->codecpar->initial_padding));
        pending_.resize(channels_);
        packet_ = av().av_packet_alloc();
        frame_ = av().av_frame_alloc();
        if (!packet_ || !frame_)
            throw std::bad_alloc();
    }

    // Also the first half of a rewind. Each of these library calls accepts a null pointer and
    // leaves one behind, so openInput() can build everything anew; avformat_open_input would take
    // a left-over format_ for a context to use.
    void closeInput() {
        av().swr_free(&swr_);
        av().av_frame_free(&frame_);
        av().av_packet_free(&packet_);
        av().avcodec_free_context(&codec_);
        av().avformat_close_input(&format_);
        for (auto& ch : pending_)
            ch.clear();
        pendingOffset_ = 0;
        demuxerDone_ = decoderDone_ = false;
        swrFormat_ = -1;
        swrRate_ = 0;
    }

    // Channel 0 speaks for the others: append() adds to and drops from each vector alike.
    std::size_t pendingFrames() const { return pending_[0].size() - pendingOffset_; }

    // Keeps the converter while the frames' format and rate stay the same and builds a new one
    // when either changes, so pending_ stays planar float at the rate and channel count found on
    // opening.
    void configureSwr(const AVFrame* f) {
        if (swr_ && f->format == swrFormat_ && f->sample_rate == swrRate_)
            return;
        av().swr_free(&swr_);
        AVChannelLayout layout{};
        av().av_channel_layout_default(&layout, int(channels_));
        AVChannelLayout in{};
        av().av_channel_layout_default(&in, f->ch_layout.nb_channels);
        int rc = av().swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLTP, int(sampleRate_), &in,
                                          AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        av().av_channel_layout_uninit(&layout);
        av().av_channel_layout_uninit(&in);
        if (rc >= 0)
            rc = av().swr_init(swr_);
        if (rc < 0)
            fail(QStringLiteral("Could not convert the audio of"), path_, rc);
        swrFormat_ = f->format;
        swrRate_ = f->sample_rate;
    }

    // With a frame it converts that frame; with null it fetches the samples the converter still
    // holds back.
    void append(const AVFrame* f) {
        if (f)
            configureSwr(f);
        // No converter yet: the decoder ended without giving a frame, so there is nothing to
        // flush.
        if (!swr_)
            return;
        const int capacity = av().swr_get_out_samples(swr_, f ? f->nb_samples : 0);
        if (capacity <= 0)
            return;
        if (pendingOffset_ > 0) {
            for (auto& ch : pending_)
                ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(pendingOffset_));
            pendingOffset_ = 0;
        }
        const std::size_t start = pending_[0].size();
        std::vector<uint8_t*> planes(channels_);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            // swr_get_out_samples gives an upper bound; the vectors grow by that much, take the
            // output in place and are cut back to what really came.
            pending_[c].resize(start + std::size_t(capacity));
            planes[c] = reinterpret_cast<uint8_t*>(pending_[c].data() + start);
        }
        const int got = av().swr_convert(
            swr_, planes.data(), capacity,
            f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, f ? f->nb_samples : 0);
        if (got < 0)
            fail(QStringLiteral("Could not convert the audio of"), path_, got);
        for (auto& ch : pending_)
            ch.resize(start + std::size_t(got));
        // After a seek, drop what lies before the frame asked for.
        if (skipUntil_ && f) {
            const std::int64_t ts = f->best_effort_timestamp;
            AVStream* st = format_->streams[stream_];
            // Without a timestamp the frame is taken to start where output should resume, so
            // nothing is dropped.
            std::int64_t first = *skipUntil_;
            if (ts != AV_NOPTS_VALUE) {
                const std::int64_t base = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
                first =
                    av().av_rescale_q(ts - base, st->time_base, AVRational{1, int(sampleRate_)});
            }
            // Asked for 1500 with frames of 1024: the one at 0 is dropped whole and skipUntil_
            // stays; the one at 1024 loses 476, and as it ends at 2048 the skipping is over.
            const std::int64_t drop = std::clamp<std::int64_t>(*skipUntil_ - first, 0, got);
            for (auto& ch : pending_)
                ch.erase(ch.begin() + std::ptrdiff_t(start),
                         ch.begin() + std::ptrdiff_t(start + drop));
            if (first + got >= *skipUntil_)
                skipUntil_.reset();
        }
    }

    void receiveFrames() {
        for (;;) {
            const int rc = av().avcodec_receive_frame(codec_, frame_);
            if (rc == AVERROR(EAGAIN))
                return;
            if (rc == AVERROR_EOF) {
                decoderDone_ = true;
                // The converter may hold samples back when rates differ; this is the one chance to
                // get them.
                append(nullptr);
                return;
            }
            if (rc < 0)
                fail(QStringLiteral("Could not decode"), path_, rc);
            append(frame_);
            av().av_frame_unref(frame_);
        }
    }

    // Runs until enough frames wait or the decoder is finished. One packet may give no frame or
    // several, so the loop counts frames and not packets.
    void fill(std::size_t frames) {
        while (pendingFrames() < frames && !decoderDone_) {
            if (!demuxerDone_) {
                int rc = av().av_read_frame(format_, packet_);
                if (rc == AVERROR_EOF) {
                    demuxerDone_ = true;
                    // A null packet tells the decoder that no more will come, and it then gives
                    // out the frames it kept.
                    av().avcodec_send_packet(codec_, nullptr);
                } else if (rc < 0) {
                    fail(QStringLiteral("Could not read"), path_, rc);
                } else {
                    if (packet_->stream_index == stream_) {
                        rc = av().avcodec_send_packet(codec_, packet_);
                        // The decoder takes no packet while its output is full; fetching the
                        // frames makes room for the same packet.
                        while (rc == AVERROR(EAGAIN)) {
                            receiveFrames();
                            rc = av().avcodec_send_packet(codec_, packet_);
                        }
                        // A damaged packet is skipped, as players do.
                        if (rc < 0 && rc != AVERROR_INVALIDDATA) {
                            av().av_packet_unref(packet_);
                            fail(QStringLiteral("Could not decode"), path_, rc);
                        }
                    }
                    av().av_packet_unref(packet_);
                }
            }
            receiveFrames();
        }
    }

    QString path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int swrFormat_ = -1;
    int swrRate_ = 0;
    // Decoded frames not yet read, one vector per channel, of equal length.
    std::vector<std::vector<float>> pending_;
    // Frames at the front of each vector that read() has already handed out.
    std::size_t pendingOffset_ = 0;
    // The frame at which output resumes after a change of position; empty once reached.
    std::optional<std::int64_t> skipUntil_;
    // The file has no more packets and the decoder has been told.
    bool demuxerDone_ = false;
    // The decoder has given its last frame; fill() stops then even if too few wait.
    bool decoderDone_ = false;
};

}  // namespace

// Opens the file at once, so a file that is no audio throws here and not at the first read.
std::unique_ptr<AudioFileReader> openWithFfmpeg(const QString& path) {
    return std::make_unique<FfmpegFileReader>(path);
}

// --- AAC into .m4a ---------------------------------------------------------------------------

struct AacFileWriter::Impl {
    QString path;
    QString partPath;  // where the file grows until close() names it `path`; empty: in place
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::uint32_t channels = 0;
    int frameSize = 1024;
    int filled = 0;  // samples waiting in `frame`
    // Start of the next frame in samples, which is also the unit of the codec's time base.
    std::int64_t pts = 0;
    bool headerWritten = false;
    // Set at the start of close(), so a close that failed is not tried again.
    bool closed = false;
    // Set only after the rename; until then ~Impl() removes the .part file.
    bool finished = false;

    ~Impl() {
        av().av_frame_free(&frame);
        av().av_packet_free(&packet);
        av().avcodec_free_context(&codec);
        if (format) {
            if (format->pb)
                av().avio_closep(&format->pb);
            av().avformat_free_context(format);
        }
        if (!finished && !partPath.isEmpty())
            QFile::remove(partPath);
    }

    void drain() {
        for (;;) {
            int rc = av().avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                fail(QStringLiteral("Could not encode"), path, rc);
            // The encoder counts in samples, while writing the header may have given the stream
            // another time base.
            av().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av().av_interleaved_write_frame(format, packet);
            av().av_packet_unref(packet);
            if (rc < 0)
                fail(QStringLiteral("Could not write"), path, rc);
        }
    }

    // Sends the waiting samples as one frame. Only close() sends one that is not full, and the
    // encoder takes a short frame as the last one.
    void sendFrame() {
        frame->nb_samples = filled;
        frame->pts = pts;
        pts += filled;
        const int rc = av().avcodec_send_frame(codec, frame);
        if (rc < 0)
            fail(QStringLiteral("Could not encode"), path, rc);
        drain();
        filled = 0;
        // The encoder may keep a reference to the samples just sent; this gives the frame a buffer
        // of its own before write() fills it again.
        const int writable = av().av_frame_make_writable(frame);
        if (writable < 0)
            fail(QStringLiteral("Could not encode"), path, writable);
    }
};

QString partialFilePath(const QString& path) {
    // Same directory as the final name, so rename() stays within one file system and replaces in
    // one step.
    return path + QStringLiteral(".part");
}

AacFileWriter::AacFileWriter(const QString& path, const AacEncoderSettings& settings, Naming naming)
    : impl_(std::make_unique<Impl>()) {
    // The encoder reports its average quantiser at the end of every file: not worth a line.
    static const bool quiet = [] {
        if (av().av_log_get_level() > AV_LOG_WARNING)
            av().av_log_set_level(AV_LOG_WARNING);
        return true;
    }();
    (void)quiet;
    Impl& s = *impl_;
    s.path = path;
    if (naming == Naming::WhenFinished)
        s.partPath = partialFilePath(path);
    const QString target = s.partPath.isEmpty() ? path : s.partPath;
    s.channels = settings.channels;
    const QByteArray url = localURL(target);
    // The format is named because a target ending in .part gives FFmpeg no extension to guess it
    // from.
    int rc = av().avformat_alloc_output_context2(&s.format, nullptr, "ipod", url.constData());
    if (rc < 0 || !s.format)
        fail(QStringLiteral("Could not create"), path, rc);
    const AVCodec* encoder = av().avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        fail(QStringLiteral("No AAC encoder for"), path, AVERROR_ENCODER_NOT_FOUND);
    if (!(settings.sampleRate >= 1 && settings.sampleRate <= INT_MAX) || settings.channels == 0 ||
        settings.channels > 8)
        fail(QStringLiteral("No AAC format for"), path, AVERROR(EINVAL));
    s.codec = av().avcodec_alloc_context3(encoder);
    s.stream = av().avformat_new_stream(s.format, nullptr);
    s.frame = av().av_frame_alloc();
    s.packet = av().av_packet_alloc();
    if (!s.codec || !s.stream || !s.frame || !s.packet)
        throw std::bad_alloc();
    const int rate = int(std::lround(settings.sampleRate));
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = rate;
    av().av_channel_layout_default(&s.codec->ch_layout, int(settings.channels));
    if (settings.bitRate)
        s.codec->bit_rate = *settings.bitRate;
    s.codec->time_base = AVRational{1, rate};
    // MP4 keeps the codec configuration once in its header, and the flag must be set before the
    // encoder opens.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // An encoder other than FFmpeg's own leaves the option unread.
    AVDictionary* coderOptions = nullptr;
    if (settings.fastSearch)
        av().av_dict_set(&coderOptions, "aac_coder", "fast", 0);
    rc = av().avcodec_open2(s.codec, encoder, &coderOptions);
    av().av_dict_free(&coderOptions);
    if (rc < 0)
        fail(QStringLiteral("Could not set up the encoder for"), path, rc);
    rc = av().avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (rc < 0)
        fail(QStringLiteral("Could not set up"), path, rc);
    s.stream->time_base = s.codec->time_base;
    s.frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;
    s.frame->format = AV_SAMPLE_FMT_FLTP;
    s.frame->sample_rate = rate;
    s.frame->nb_samples = s.frameSize;
    av().av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    rc = av().av_frame_get_buffer(s.frame, 0);
    if (rc < 0)
        throw std::bad_alloc();
    // FFmpeg creates its files readable by everyone; a recording is the user's alone. Made
    // private first, the file keeps that mode when FFmpeg opens it (and when it takes its name).
    const int fd = ::open(QFile::encodeName(target).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open() applies only to a new file; fchmod() covers one that was already
    // there.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("Could not create"), path, AVERROR(error));
    }
    ::close(fd);
    AVDictionary* options = nullptr;
    av().av_dict_set(&options, "protocol_whitelist", "file", 0);
    rc = av().avio_open2(&s.format->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
    av().av_dict_free(&options);
    if (rc < 0)
        fail(QStringLiteral("Could not create"), path, rc);
    rc = av().avformat_write_header(s.format, nullptr);
    if (rc < 0)
        fail(QStringLiteral("Could not write"), path, rc);
    s.headerWritten = true;
}

AacFileWriter::~AacFileWriter() = default;

void AacFileWriter::write(const AudioPCMBuffer& buffer) {
    std::vector<const float*> planes(impl_->channels);
    for (std::uint32_t c = 0; c < impl_->channels; ++c) {
        // All planes are checked before a sample is taken, so a throw leaves the writer unchanged.
        planes[c] = buffer.floatChannelData(c);
        if (!planes[c])
            throw AudioFileError(
                QStringLiteral("Audio of another format was handed to the encoder."));
    }
    write(planes.data(), buffer.frameLength());
}

void AacFileWriter::write(const float* const* channels, std::uint32_t frames) {
    Impl& s = *impl_;
    std::uint32_t done = 0;
    while (done < frames) {
        // Cuts the input into encoder frames: 2500 samples with 1024 to a frame send two and leave
        // 452, and the next call starts by filling the missing 572.
        const int take =
            int(std::min<std::uint32_t>(frames - done, std::uint32_t(s.frameSize - s.filled)));
        for (std::uint32_t c = 0; c < s.channels; ++c)
            std::memcpy(reinterpret_cast<float*>(s.frame->extended_data[c]) + s.filled,
                        channels[c] + done, std::size_t(take) * sizeof(float));
        s.filled += take;
        done += std::uint32_t(take);
        if (s.filled == s.frameSize)
            s.sendFrame();
    }
}

// Empties the encoder, completes the file and only then gives it its name. A second call does
// nothing. Needed for a readable file: the destructor neither flushes the samples nor writes the
// trailer.
void AacFileWriter::close() {
    Impl& s = *impl_;
    if (s.closed)
        return;
    s.closed = true;
    if (s.filled > 0)
        s.sendFrame();
    int rc = av().avcodec_send_frame(s.codec, nullptr);
    if (rc < 0)
        fail(QStringLiteral("Could not encode"), s.path, rc);
    s.drain();
    // The MP4 index is written here; without it players cannot find the audio.
    rc = av().av_write_trailer(s.format);
    if (rc < 0)
        fail(QStringLiteral("Could not finish"), s.path, rc);
    // Buffered data goes out on closing, so a full disk may show only now.
    rc = av().avio_closep(&s.format->pb);
    if (rc < 0)
        fail(QStringLiteral("Could not finish"), s.path, rc);
    if (s.partPath.isEmpty())
        return;
    // On disk before it takes its name, so that a power cut never leaves a named but empty file.
    const QByteArray part = QFile::encodeName(s.partPath);
    const int fd = ::open(part.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("Could not finish"), s.path, AVERROR(error));
    }
    ::close(fd);
    if (::rename(part.constData(), QFile::encodeName(s.path).constData()) != 0)
        fail(QStringLiteral("Could not finish"), s.path, AVERROR(errno));
    s.finished = true;
}

// The upper bound comes to 6 times the rate per channel: 288000 at 48000 Hz, but 48000 at 8000 Hz,
// where chooseBitRate() ends below its 64000.
std::optional<std::vector<BitRateRange>> aacEncoderBitRateRanges(std::uint32_t channels,
                                                                 double sampleRate) {
    if (!av().avcodec_find_encoder(AV_CODEC_ID_AAC) || channels == 0 || !(sampleRate > 0))
        return std::nullopt;
    // FFmpeg's encoder takes any rate up to 6144 bits per channel per 1024-sample frame.
    return std::vector<BitRateRange>{{8000.0 * channels, 6144.0 * sampleRate / 1024.0 * channels}};
}

// --- sample-rate conversion --------------------------------------------------------------------

struct Resampler::Impl {
    SwrContext* swr = nullptr;
    std::uint32_t channels = 0;
    ~Impl() {
        // Without a context there is nothing to free, and the library is not asked for.
        if (swr)
            resampling().swr_free(&swr);
    }

    // A null input drains the converter. Output that does not fit stays inside the converter for
    // the next call. On false the output has length 0.
    bool run(const float* const* input, int frames, AudioPCMBuffer& output) {
        output.setFrameLength(0);
        std::vector<uint8_t*> planes(channels);
        for (std::uint32_t c = 0; c < channels; ++c) {
            planes[c] = reinterpret_cast<uint8_t*>(output.floatChannelData(c));
            if (!planes[c])
                return false;
        }
        const int got = resampling().swr_convert(
            swr, planes.data(), int(output.frameCapacity()),
            reinterpret_cast<const uint8_t**>(const_cast<const float**>(input)), frames);
        if (got < 0)
            return false;
        output.setFrameLength(std::uint32_t(got));
        return true;
    }
};

Resampler::Resampler(double inputRate, double outputRate, std::uint32_t channels)
    : impl_(std::make_unique<Impl>()) {
    impl_->channels = channels;
    // Values out of range leave swr null instead of throwing; isValid(), convert() and flush()
    // then answer false.
    if (!(inputRate >= 1 && inputRate <= INT_MAX && outputRate >= 1 && outputRate <= INT_MAX) ||
        channels == 0 || channels > 64)
        return;
    AVChannelLayout layout{};
    resampling().av_channel_layout_default(&layout, int(channels));
    int rc = resampling().swr_alloc_set_opts2(
        &impl_->swr, &layout, AV_SAMPLE_FMT_FLTP, int(std::lround(outputRate)), &layout,
        AV_SAMPLE_FMT_FLTP, int(std::lround(inputRate)), 0, nullptr);
    resampling().av_channel_layout_uninit(&layout);
    if (rc >= 0)
        rc = resampling().swr_init(impl_->swr);
    if (rc < 0)
        resampling().swr_free(&impl_->swr);
}

Resampler::~Resampler() = default;

bool Resampler::isValid() const {
    return impl_->swr != nullptr;
}

// An upper bound that counts samples held back from earlier calls; an output of this capacity
// takes all of convert()'s result.
std::uint32_t Resampler::maxOutputFrames(std::uint32_t inputFrames) const {
    if (!impl_->swr)
        return 0;
    return std::uint32_t(
        std::max(0, resampling().swr_get_out_samples(impl_->swr, int(inputFrames))));
}

bool Resampler::convert(const float* const* input, std::uint32_t frames, AudioPCMBuffer& output) {
    return impl_->swr && impl_->run(input, int(frames), output);
}

// Call after the last convert(): filtering keeps back the final samples until no input follows.
bool Resampler::flush(AudioPCMBuffer& output) {
    return impl_->swr && impl_->run(nullptr, 0, output);
}

}  // namespace tessarine
