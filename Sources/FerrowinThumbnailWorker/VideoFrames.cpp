// One frame of a video through libavformat and libavcodec over a reader on the open
// descriptor: no protocols (so no playlist can reach another file or a network), an allow-list
// of containers, one decoding thread, a frame at about a tenth of the duration.

#include "Decoding.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace ferrowin::thumbnails {
namespace {

constexpr const char* containers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,flv";
constexpr int bufferBytes = 0x10000;
constexpr int maximumPackets = 2000;

struct Source {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    const ssize_t got = ::pread(source->fd, buffer, std::size_t(size), source->position);
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    source->position += got;
    return int(got);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return source->size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += source->position;
        break;
    case SEEK_END:
        offset += source->size;
        break;
    default:
        return -1;
    }
    if (offset < 0 || offset > source->size)
        return -1;
    source->position = offset;
    return offset;
}

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext* scale) const { sws_freeContext(scale); }
};

QImage toImage(const AVFrame& frame, int side) {
    const QSize fitted = fittedSize(frame.width, frame.height, side);
    if (fitted.isEmpty())
        return {};
    const std::unique_ptr<SwsContext, ScaleDeleter> scale(sws_getContext(
        frame.width, frame.height, AVPixelFormat(frame.format), fitted.width(), fitted.height(),
        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale)
        return {};
    QImage image(fitted, QImage::Format_RGBA8888);
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0)
        return {};
    return finished(std::move(image), side);
}

} // namespace

QImage decodeVideoFrame(const DecodeRequest& request) {
    struct stat status {};
    if (::fstat(request.fd, &status) != 0)
        return {};
    Source source{request.fd, status.st_size};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferBytes));
    if (!buffer)
        return {};
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, bufferBytes, 0, &source, readPacket, nullptr, seekTo));
    if (!io) {
        av_free(buffer);
        return {};
    }
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened)
        return {};
    opened->pb = io.get();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", containers, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int openedResult = avformat_open_input(&opened, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (openedResult < 0)
        return {};
    const std::unique_ptr<AVFormatContext, FormatDeleter> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return {};
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return {};
    const AVStream& video = *format->streams[stream];
    if ((long long)video.codecpar->width * video.codecpar->height > maximumSourcePixels)
        return {};
    const std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), video.codecpar) < 0)
        return {};
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return {};
    if (format->duration > 0)
        av_seek_frame(format.get(), -1, format->duration / 10, AVSEEK_FLAG_BACKWARD);

    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame)
        return {};
    bool draining = false;
    for (int read = 0; read < maximumPackets; ++read) {
        if (!draining) {
            const int got = av_read_frame(format.get(), packet.get());
            if (got < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else {
                const bool ours = packet->stream_index == stream;
                if (ours)
                    avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (!ours)
                    continue;
            }
        }
        const int received = avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0)
            return toImage(*frame, request.maximumSide);
        if (received != AVERROR(EAGAIN))
            return {};
    }
    return {};
}

} // namespace ferrowin::thumbnails
