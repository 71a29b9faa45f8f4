#pragma once

// FFmpeg's libraries, opened on first use instead of at every process start: libavformat and
// libavcodec alone bring more than a hundred shared libraries of their own, most of a launch's
// loading time. Code that decodes, encodes or resamples includes this header (it brings FFmpeg's
// declarations) and calls FFmpeg through `ffmpeg::libraries()`; nothing links FFmpeg itself.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <stdexcept>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::ffmpeg {

// Each function used, by the library that exports it.
#define MURMELTIDE_FFMPEG_FUNCTIONS(X)          \
    X(avcodec, av_get_bits_per_sample)          \
    X(avcodec, av_packet_alloc)                 \
    X(avcodec, av_packet_free)                  \
    X(avcodec, av_packet_rescale_ts)            \
    X(avcodec, av_packet_unref)                 \
    X(avcodec, avcodec_alloc_context3)          \
    X(avcodec, avcodec_find_encoder)            \
    X(avcodec, avcodec_flush_buffers)           \
    X(avcodec, avcodec_free_context)            \
    X(avcodec, avcodec_get_name)                \
    X(avcodec, avcodec_open2)                   \
    X(avcodec, avcodec_parameters_from_context) \
    X(avcodec, avcodec_parameters_to_context)   \
    X(avcodec, avcodec_receive_frame)           \
    X(avcodec, avcodec_receive_packet)          \
    X(avcodec, avcodec_send_frame)              \
    X(avcodec, avcodec_send_packet)             \
    X(avformat, av_find_best_stream)            \
    X(avformat, av_interleaved_write_frame)     \
    X(avformat, av_read_frame)                  \
    X(avformat, av_seek_frame)                  \
    X(avformat, av_write_trailer)               \
    X(avformat, avformat_alloc_output_context2) \
    X(avformat, avformat_close_input)           \
    X(avformat, avformat_find_stream_info)      \
    X(avformat, avformat_free_context)          \
    X(avformat, avformat_new_stream)            \
    X(avformat, avformat_open_input)            \
    X(avformat, avformat_write_header)          \
    X(avformat, avio_closep)                    \
    X(avformat, avio_open2)                     \
    X(avutil, av_channel_layout_compare)        \
    X(avutil, av_channel_layout_copy)           \
    X(avutil, av_channel_layout_default)        \
    X(avutil, av_channel_layout_uninit)         \
    X(avutil, av_dict_free)                     \
    X(avutil, av_dict_set)                      \
    X(avutil, av_frame_alloc)                   \
    X(avutil, av_frame_free)                    \
    X(avutil, av_frame_get_buffer)              \
    X(avutil, av_frame_make_writable)           \
    X(avutil, av_frame_unref)                   \
    X(avutil, av_log_get_level)                 \
    X(avutil, av_log_set_level)                 \
    X(avutil, av_opt_set_double)                \
    X(avutil, av_opt_set_int)                   \
    X(avutil, av_rescale)                       \
    X(avutil, av_rescale_q)                     \
    X(avutil, av_strerror)                      \
    X(swresample, swr_alloc_set_opts2)          \
    X(swresample, swr_convert)                  \
    X(swresample, swr_free)                     \
    X(swresample, swr_get_out_samples)          \
    X(swresample, swr_init)

struct Libraries {
#define MURMELTIDE_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    MURMELTIDE_FFMPEG_FUNCTIONS(MURMELTIDE_FFMPEG_POINTER)
#undef MURMELTIDE_FFMPEG_POINTER
};

// The libraries or one of their functions could not be found; the text names which.
class LoadError : public MurmeltideError {
public:
    enum class Kind { libraryMissing, functionMissing };
    LoadError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Opens the libraries of the FFmpeg version this was built against on the first call (from any
// thread) and keeps them for the life of the process. Throws LoadError when they cannot be
// opened; a later call tries again.
const Libraries& libraries();
// Only libavutil and libswresample (the other members stay null), for sample-rate conversion
// alone: the codec and container libraries take a short process tens of milliseconds to open.
const Libraries& resamplingLibraries();

}  // namespace murmeltide::ffmpeg
