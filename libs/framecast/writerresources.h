#pragma once

// Owning handles for the FFmpeg objects of the video writer. Every handle frees its object
// with the library's own release function, so a writer can drop them in any order and any
// number of times.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace writer_detail {

struct CodecContextDeleter
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

struct PacketDeleter
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct ResamplerDeleter
{
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// An output muxer context together with its file: the file is closed (if it was opened)
// before the context is freed.
struct OutputContextDeleter
{
    void operator()(AVFormatContext* oc) const
    {
        if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE))
            avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};

// A demuxer context made by avformat_open_input.
struct InputContextDeleter
{
    void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};

} // namespace writer_detail

using CodecContextPtr = std::unique_ptr<AVCodecContext, writer_detail::CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, writer_detail::FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, writer_detail::PacketDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, writer_detail::ResamplerDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, writer_detail::OutputContextDeleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, writer_detail::InputContextDeleter>;
