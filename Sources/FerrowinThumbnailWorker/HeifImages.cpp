// HEIF and AVIF through libheif, read from the open descriptor, decoded on this thread only.

#include "Decoding.hpp"

#include <libheif/heif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace ferrowin::thumbnails {
namespace {

struct Source {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

std::int64_t position(void* source) {
    return static_cast<Source*>(source)->position;
}

int readBytes(void* data, size_t size, void* opaque) {
    auto* source = static_cast<Source*>(opaque);
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(source->fd, bytes, size, source->position);
        if (got <= 0)
            return 1;
        bytes += got;
        size -= std::size_t(got);
        source->position += got;
    }
    return 0;
}

int seekTo(std::int64_t position, void* opaque) {
    auto* source = static_cast<Source*>(opaque);
    if (position < 0 || position > source->size)
        return 1;
    source->position = position;
    return 0;
}

heif_reader_grow_status growTo(std::int64_t target, void* opaque) {
    return target > static_cast<Source*>(opaque)->size ? heif_reader_grow_status_size_beyond_eof
                                                       : heif_reader_grow_status_size_reached;
}

constexpr heif_reader reader{1, position, readBytes, seekTo, growTo};

template <typename T, void (*release)(T*)> struct Releaser {
    void operator()(T* value) const { release(value); }
};
template <typename T, void (*release)(T*)>
using Owned = std::unique_ptr<T, Releaser<T, release>>;
using Context = Owned<heif_context, heif_context_free>;
using Handle = Owned<const heif_image_handle, heif_image_handle_release>;
using Image = Owned<const heif_image, heif_image_release>;

} // namespace

QImage decodeHeif(const DecodeRequest& request) {
    struct stat status {};
    if (::fstat(request.fd, &status) != 0)
        return {};
    Source source{request.fd, status.st_size};
    const Context context(heif_context_alloc());
    if (!context)
        return {};
    heif_context_set_max_decoding_threads(context.get(), 0);
    heif_context_set_maximum_image_size_limit(context.get(), 16384);
    if (heif_context_read_from_reader(context.get(), &reader, &source, nullptr).code !=
        heif_error_Ok)
        return {};
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return {};
    const Handle handle(primary);
    const long long pixels = (long long)heif_image_handle_get_width(primary) *
                             heif_image_handle_get_height(primary);
    if (pixels <= 0 || pixels > maximumSourcePixels)
        return {};
    heif_image* decoded = nullptr;
    if (heif_decode_image(primary, &decoded, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return {};
    const Image image(decoded);
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    const QImage view(plane, width, height, stride, QImage::Format_RGBA8888);
    return finished(view.copy(), request.maximumSide);
}

} // namespace ferrowin::thumbnails
