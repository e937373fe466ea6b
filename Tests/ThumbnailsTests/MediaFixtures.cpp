/*
 * Writes small media files whose pixels are computed, so the tests need no stored samples. One
 * gradient feeds the still images: Qt saves it directly, the turned JPEG gets an EXIF segment
 * spliced into the encoded bytes, and HEIC is encoded in a forked child. The MP4 writer sends its
 * own moving pattern through an encoder and a muxer, and the PNG header is put together byte by
 * byte. Checked steps go through one helper that throws with the name of the failed step, and the
 * HEIC child reports such a failure through its exit status.
 */
#include "MediaFixtures.hpp"

#include <QBuffer>
#include <QImage>

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace ferrowin::testing {
namespace {

void require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

// Red grows to the right and green downwards, so a turned or mirrored copy can be told from the
// original. With a width of 4 the red values are 0, 63, 127 and 191.
QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

// Computes the CRC-32 that PNG chunks carry, one bit at a time. The subtraction gives a mask of
// all ones when the lowest bit is set and zero otherwise, so the polynomial is applied only then.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Appends the highest byte first, as PNG requires: 13 becomes 0, 0, 0, 13.
void bigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Sends one frame, or null to flush, and writes whatever packets are ready. One frame may yield
// none or several, so the loop runs until the encoder wants more input or has ended.
void encodeFrames(AVCodecContext* codec, AVFrame* frame, AVFormatContext* format,
                  AVStream* stream) {
    require(avcodec_send_frame(codec, frame) >= 0, "send frame");
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(codec, packet) == 0) {
        // The muxer may replace the stream's time base when it writes the header. With 1/12800
        // there, a timestamp of 1 in units of 1/25 becomes 512.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the next round
        // can reuse it.
        require(av_interleaved_write_frame(format, packet) >= 0, "write packet");
    }
    av_packet_free(&packet);
}

} // namespace

void writeImage(const std::string& path, int width, int height, const char* format) {
    require(gradient(width, height).save(QString::fromStdString(path), format), format);
}

void writeTurnedJpeg(const std::string& path, int width, int height) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    require(buffer.open(QIODevice::WriteOnly) && gradient(width, height).save(&buffer, "jpeg"),
            "jpeg");
    // An APP1 segment right after the start marker: "Exif", a little-endian TIFF header and
    // one directory entry, Orientation (0x0112, SHORT) = 6.
    const std::uint8_t exif[] = {0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                                 0x2a, 0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                                 1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
    // Offset 2 is just past the two-byte start marker. The segment's length field, 0x22 or 34,
    // counts itself and the data but not the marker, which makes 36 bytes in all.
    jpeg.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
    std::ofstream out(path, std::ios::binary);
    out.write(jpeg.constData(), jpeg.size());
    require(bool(out), "write");
}

static void encodeHeic(const std::string& path, int width, int height);

// In a child of its own: the HEVC encoder keeps allocations of its own until the process ends,
// which the leak checker would count against the test.
void writeHeic(const std::string& path, int width, int height) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The child must leave through _exit on either path; returning or throwing further would
        // run the rest of the test program a second time.
        try {
            encodeHeic(path, width, height);
        } catch (const std::exception&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = -1;
    // The order matters: after a failed fork, child is -1, and waitpid would then wait for any
    // child. A child killed by a signal counts as a failure too.
    require(child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0,
            "HEIC writer");
}

static void encodeHeic(const std::string& path, int width, int height) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    require(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
                heif_error_Ok,
            "HEVC encoder");
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const QImage source = gradient(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = source.pixel(x, y);
            // Rows are addressed by stride, because libheif may pad them beyond width times 3
            // bytes.
            std::uint8_t* out = plane + y * stride + x * 3;
            out[0] = std::uint8_t(qRed(pixel));
            out[1] = std::uint8_t(qGreen(pixel));
            out[2] = std::uint8_t(qBlue(pixel));
        }
    heif_encoder_set_lossy_quality(encoder, 80);
    require(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code ==
                heif_error_Ok,
            "HEIC encoding");
    require(heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok, "HEIC file");
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

void writeMp4(const std::string& path, int width, int height) {
    AVFormatContext* format = nullptr;
    require(avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) >= 0, "mp4");
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    require(encoder, "MPEG-4 encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, 25};
    codec->thread_count = 1;
    // MP4 keeps the codec's headers in the file header instead of the packets. The flag has to be
    // set before the encoder is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    require(avcodec_open2(codec, encoder, nullptr) >= 0, "open encoder");
    // Copied only after opening, when the encoder has filled in its extra data.
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    require(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0, "open output");
    require(avformat_write_header(format, nullptr) >= 0, "header");
    AVFrame* frame = av_frame_alloc();
    // Format and size must be set before av_frame_get_buffer, which sizes the planes from them.
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    // 25 frames at 1/25 second each make one second of video.
    for (int index = 0; index < 25; ++index) {
        // The encoder may still hold the previous frame's buffer; this gives the frame its own
        // copy before the pixels are overwritten.
        av_frame_make_writable(frame);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = std::uint8_t(x + y + index * 3);
        // In YUV 4:2:0 both colour planes have half the width and half the height.
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = 128;
                frame->data[2][y * frame->linesize[2] + x] = 64;
            }
        frame->pts = index;
        encodeFrames(codec, frame, format, stream);
    }
    // The null frame drains delayed packets, which must reach the file before the trailer.
    encodeFrames(codec, nullptr, format, stream);
    // The trailer writes the index through format->pb, so it comes before the output is closed.
    av_write_trailer(format);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

void writePngHeader(const std::string& path, unsigned width, unsigned height) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header{'I', 'H', 'D', 'R'};
    bigEndian(header, width);
    bigEndian(header, height);
    // Bit depth 8 and colour type 6 (RGBA), then the standard compression and filter methods and
    // no interlacing. With the two sizes this makes the 13 bytes announced as the chunk length.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    bigEndian(bytes, 13);
    bytes.insert(bytes.end(), header.begin(), header.end());
    // The checksum covers the chunk type and its data but not the length, which is why the header
    // is collected separately.
    bigEndian(bytes, crc32(header.data(), header.size()));
    // The chunk announces 0x4000, or 16384, bytes and only four follow. The file is 45 bytes long
    // whatever size the header claims.
    const std::array<std::uint8_t, 12> data{0,   0,   0x40, 0,    'I',  'D',
                                            'A', 'T', 0x78, 0x9c, 0xed, 0xc1};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace ferrowin::testing
