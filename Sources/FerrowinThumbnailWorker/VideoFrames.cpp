// One frame of a video through libavformat and libavcodec over a reader on the open
// descriptor: no protocols (so no playlist can reach another file or a network), an allow-list
// of containers, one decoding thread, a frame at about a tenth of the duration. The libraries
// (with the 130-odd they pull in) are loaded only when a video is rendered.

#include "FerrowinThumbnailWorker/Decoding.hpp"
#include "FerrowinThumbnailWorker/SharedLibrary.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace ferrowin::thumbnails {
namespace {

// Declares a member named after the library function, typed from the header's declaration and
// initialised by looking up that same name. The member hides the global function inside the
// struct, so decltype has to spell it with a leading `::`.
#define FERROWIN_BIND(library, function)                                                           \
    decltype(&::function) function = library.bind<decltype(&::function)>(#function)

// The libraries of the major versions built against, and the functions used of them.
struct Libav {
    // Members are initialised in declaration order, so the four libraries must stay above the
    // functions bound from them.
    SharedLibrary avutil{soname("libavutil", LIBAVUTIL_VERSION_MAJOR)};
    SharedLibrary avcodec{soname("libavcodec", LIBAVCODEC_VERSION_MAJOR)};
    SharedLibrary avformat{soname("libavformat", LIBAVFORMAT_VERSION_MAJOR)};
    SharedLibrary swscale{soname("libswscale", LIBSWSCALE_VERSION_MAJOR)};

    FERROWIN_BIND(avutil, avutil_version);
    FERROWIN_BIND(avutil, av_malloc);
    FERROWIN_BIND(avutil, av_free);
    FERROWIN_BIND(avutil, av_freep);
    FERROWIN_BIND(avutil, av_dict_set);
    FERROWIN_BIND(avutil, av_dict_free);
    FERROWIN_BIND(avutil, av_frame_alloc);
    FERROWIN_BIND(avutil, av_frame_free);
    FERROWIN_BIND(avcodec, avcodec_version);
    FERROWIN_BIND(avcodec, avcodec_alloc_context3);
    FERROWIN_BIND(avcodec, avcodec_free_context);
    FERROWIN_BIND(avcodec, avcodec_parameters_to_context);
    FERROWIN_BIND(avcodec, avcodec_open2);
    FERROWIN_BIND(avcodec, avcodec_send_packet);
    FERROWIN_BIND(avcodec, avcodec_receive_frame);
    FERROWIN_BIND(avcodec, av_packet_alloc);
    FERROWIN_BIND(avcodec, av_packet_free);
    FERROWIN_BIND(avcodec, av_packet_unref);
    FERROWIN_BIND(avformat, avformat_version);
    FERROWIN_BIND(avformat, avio_alloc_context);
    FERROWIN_BIND(avformat, avio_context_free);
    FERROWIN_BIND(avformat, avformat_alloc_context);
    FERROWIN_BIND(avformat, avformat_open_input);
    FERROWIN_BIND(avformat, avformat_close_input);
    FERROWIN_BIND(avformat, avformat_find_stream_info);
    FERROWIN_BIND(avformat, av_find_best_stream);
    FERROWIN_BIND(avformat, av_seek_frame);
    FERROWIN_BIND(avformat, av_read_frame);
    FERROWIN_BIND(swscale, swscale_version);
    FERROWIN_BIND(swscale, sws_getContext);
    FERROWIN_BIND(swscale, sws_freeContext);
    FERROWIN_BIND(swscale, sws_scale);

    // The structures are read through the headers, so the loaded majors must be theirs.
    bool matchesHeaders() const {
        // Each version function returns one packed integer, and AV_VERSION_MAJOR takes what lies
        // above its low 16 bits. Differences in minor and micro versions are therefore accepted.
        return AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR &&
               AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
               AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR &&
               AV_VERSION_MAJOR(swscale_version()) == LIBSWSCALE_VERSION_MAJOR;
    }
};

#undef FERROWIN_BIND

// Loaded once, at the first video; null when the libraries are absent or do not match.
const Libav* libav() {
    // A function-local static is initialised once, even with several threads, so a failed load is
    // remembered as null and not tried again.
    static const std::unique_ptr<const Libav> loaded = []() -> std::unique_ptr<const Libav> {
        try {
            auto libraries = std::make_unique<const Libav>();
            if (libraries->matchesHeaders())
                return libraries;
        } catch (const std::exception&) {
        }
        return nullptr;
    }();
    return loaded.get();
}

// Demuxer names for the format_whitelist option; input detected as another format fails to open.
constexpr const char* containers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,flv";
constexpr int bufferBytes = 0x10000;
// Bounds the rounds of the decoding loop, so a file that never yields a frame ends with an empty
// image. Packets of other streams count towards it too.
constexpr int maximumPackets = 2000;

// State shared by the two reader callbacks. The position is kept here because pread leaves the
// descriptor's own offset alone, and the size is fixed at opening. The descriptor is only borrowed
// from the request.
struct VideoSource {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

// libavformat expects a byte count or a negative code, so the 0 that pread gives at the end
// becomes AVERROR_EOF. A short read is fine: on a 1000-byte file the first request for 65536
// returns 1000, and the next one reports the end.
int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<VideoSource*>(opaque);
    const ssize_t got = ::pread(source->fd, buffer, std::size_t(size), source->position);
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    source->position += got;
    return int(got);
}

std::int64_t videoSeekTo(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<VideoSource*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with the origin; left in, it would send an
    // ordinary seek to the default case.
    switch (whence & ~AVSEEK_FORCE) {
    // A question about the length, answered without moving the position.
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
    // The end itself is a valid position. With a size of 1000, SEEK_END with -200 moves to 800;
    // SEEK_CUR with 300 would then give 1100, which is refused and leaves the position at 800.
    if (offset < 0 || offset > source->size)
        return -1;
    source->position = offset;
    return offset;
}

// Frees the buffer through the context, because libavformat may have replaced the one first
// allocated; avio_context_free does not release it. av_freep also clears the field.
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        libav()->av_freep(&io->buffer);
        libav()->avio_context_free(&io);
    }
};
// Leaves the AVIOContext alone, as AVFMT_FLAG_CUSTOM_IO is set on the format context; IoDeleter
// frees that one.
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { libav()->avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { libav()->avcodec_free_context(&codec); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { libav()->av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { libav()->av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext* scale) const { libav()->sws_freeContext(scale); }
};

// Scales and converts in one pass, writing straight into the QImage's memory. The result is a null
// image when the fitted size is empty, the scaler cannot be created, or no rows come out.
QImage toImage(const Libav* av, const AVFrame& frame, int side) {
    const QSize fitted = fittedSize(frame.width, frame.height, side);
    if (fitted.isEmpty())
        return {};
    const std::unique_ptr<SwsContext, ScaleDeleter> scale(av->sws_getContext(
        frame.width, frame.height, AVPixelFormat(frame.format), fitted.width(), fitted.height(),
        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale)
        return {};
    QImage image(fitted, QImage::Format_RGBA8888);
    // RGBA is a packed format, so only the first plane and stride are filled; the stride is the
    // QImage's own row length.
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (av->sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <=
        0)
        return {};
    return finished(std::move(image), side);
}

} // namespace

// An empty image is the answer to each failure handled here. Declaration order is part of the
// design: locals are destroyed in reverse, so the format context closes before the reader it uses,
// and the reader goes before `source`, which its callbacks point to.
QImage decodeVideoFrame(const DecodeRequest& request) {
    const Libav* av = libav();
    if (!av)
        return {};
    struct stat status {};
    if (::fstat(request.fd, &status) != 0)
        return {};
    VideoSource source{request.fd, status.st_size};
    auto* buffer = static_cast<std::uint8_t*>(av->av_malloc(bufferBytes));
    if (!buffer)
        return {};
    std::unique_ptr<AVIOContext, IoDeleter> io(
        av->avio_alloc_context(buffer, bufferBytes, 0, &source, readPacket, nullptr, videoSeekTo));
    // Until the context exists nothing owns the buffer, so it is freed by hand; afterwards
    // IoDeleter does it.
    if (!io) {
        av->av_free(buffer);
        return {};
    }
    AVFormatContext* opened = av->avformat_alloc_context();
    if (!opened)
        return {};
    // The reader must be in place before opening, since no URL is given and all input comes
    // through the callbacks.
    opened->pb = io.get();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av->av_dict_set(&options, "format_whitelist", containers, 0);
    av->av_dict_set(&options, "protocol_whitelist", "none", 0);
    // On failure this call frees the context itself. That is why `opened` stays a raw pointer
    // until success; an owner set up earlier would free it twice.
    const int openedResult = av->avformat_open_input(&opened, nullptr, nullptr, &options);
    av->av_dict_free(&options);
    if (openedResult < 0)
        return {};
    const std::unique_ptr<AVFormatContext, FormatDeleter> format(opened);
    if (av->avformat_find_stream_info(format.get(), nullptr) < 0)
        return {};
    const AVCodec* decoder = nullptr;
    const int stream =
        av->av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return {};
    const AVStream& video = *format->streams[stream];
    // The product is computed in long long, as 65536 by 65536 is 4294967296 and would overflow an
    // int. The declared size is tested before a decoder is opened for it.
    if ((long long)video.codecpar->width * video.codecpar->height > maximumSourcePixels)
        return {};
    const std::unique_ptr<AVCodecContext, CodecDeleter> codec(av->avcodec_alloc_context3(decoder));
    if (!codec || av->avcodec_parameters_to_context(codec.get(), video.codecpar) < 0)
        return {};
    // Must be set before avcodec_open2, which is where the decoder's threads are set up.
    codec->thread_count = 1;
    if (av->avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return {};
    // With stream -1 the target is in the same microsecond units as the duration: 50 s is
    // 50000000, so the seek aims at 5000000, or 5 s. The backward flag picks a key frame at or
    // before that point. An unknown duration skips the seek, and a failed seek is ignored, so
    // decoding goes on from wherever the reader stands.
    if (format->duration > 0)
        av->av_seek_frame(format.get(), -1, format->duration / 10, AVSEEK_FLAG_BACKWARD);

    const std::unique_ptr<AVPacket, PacketDeleter> packet(av->av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av->av_frame_alloc());
    if (!packet || !frame)
        return {};
    bool draining = false;
    for (int read = 0; read < maximumPackets; ++read) {
        if (!draining) {
            const int got = av->av_read_frame(format.get(), packet.get());
            if (got < 0) {
                draining = true;
                // A null packet tells the decoder that input has ended, so it gives out the frames
                // it still holds. The flag makes sure this is sent once and nothing more is read.
                av->avcodec_send_packet(codec.get(), nullptr);
            } else {
                const bool ours = packet->stream_index == stream;
                if (ours)
                    av->avcodec_send_packet(codec.get(), packet.get());
                // The same packet object is reused for each read, so its data is released before
                // the skip as well as after decoding.
                av->av_packet_unref(packet.get());
                if (!ours)
                    continue;
            }
        }
        // The first frame that comes out is the result. EAGAIN means the decoder needs more input
        // and the loop goes on; other codes, including the end of a drained decoder, give an empty
        // image.
        const int received = av->avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0)
            return toImage(av, *frame, request.maximumSide);
        if (received != AVERROR(EAGAIN))
            return {};
    }
    return {};
}

} // namespace ferrowin::thumbnails
