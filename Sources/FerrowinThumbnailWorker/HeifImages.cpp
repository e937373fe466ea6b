// HEIF and AVIF through libheif, read from the open descriptor, decoded on this thread only.
// The library (with its codecs) is loaded only when such an image is rendered.

#include "FerrowinThumbnailWorker/Decoding.hpp"
#include "FerrowinThumbnailWorker/SharedLibrary.hpp"

#include <libheif/heif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace ferrowin::thumbnails {
namespace {

#define FERROWIN_BIND(function)                                                                    \
    decltype(&::function) function = library.bind<decltype(&::function)>(#function)

// The library of the major version built against, and the functions used of it.
struct Libheif {
    // Declared first because the pointers below are bound from it during construction. The major
    // version sits in the top byte, so 0x01000000 >> 24 gives 1 and the name libheif.so.1.
    SharedLibrary library{soname("libheif", LIBHEIF_NUMERIC_VERSION >> 24)};

    // Each pointer takes its type from the header's own declaration. A missing symbol makes bind
    // throw, which abandons the whole struct, so a constructed Libheif has every pointer set.
    FERROWIN_BIND(heif_get_version_number_major);
    FERROWIN_BIND(heif_context_alloc);
    FERROWIN_BIND(heif_context_free);
    FERROWIN_BIND(heif_context_set_max_decoding_threads);
    FERROWIN_BIND(heif_context_set_maximum_image_size_limit);
    FERROWIN_BIND(heif_context_read_from_reader);
    FERROWIN_BIND(heif_context_get_primary_image_handle);
    FERROWIN_BIND(heif_image_handle_get_width);
    FERROWIN_BIND(heif_image_handle_get_height);
    FERROWIN_BIND(heif_image_handle_release);
    FERROWIN_BIND(heif_decode_image);
    FERROWIN_BIND(heif_image_get_plane_readonly);
    FERROWIN_BIND(heif_image_get_width);
    FERROWIN_BIND(heif_image_get_height);
    FERROWIN_BIND(heif_image_release);
};

#undef FERROWIN_BIND

// Loaded once, at the first such image; null when the library is absent or does not match.
const Libheif* libheif() {
    // A failed load is remembered as null as well, so later calls do not try again. The version is
    // asked of the loaded library itself and compared with the header's.
    static const std::unique_ptr<const Libheif> loaded = []() -> std::unique_ptr<const Libheif> {
        try {
            auto library = std::make_unique<const Libheif>();
            if (library->heif_get_version_number_major() == int(LIBHEIF_NUMERIC_VERSION >> 24))
                return library;
        } catch (const std::exception&) {
        }
        return nullptr;
    }();
    return loaded.get();
}

struct HeifSource {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

std::int64_t position(void* source) {
    return static_cast<HeifSource*>(source)->position;
}

// Fills the whole buffer or fails: pread may return fewer bytes than asked, so the loop goes on
// from there, and an error or the end of the file gives 1. The position is kept in HeifSource,
// leaving the descriptor's own offset untouched.
int readBytes(void* data, size_t size, void* opaque) {
    auto* source = static_cast<HeifSource*>(opaque);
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

// The end itself is a valid position: with a size of 1000, seeking to 1000 succeeds and to 1001
// fails.
int heifSeekTo(std::int64_t position, void* opaque) {
    auto* source = static_cast<HeifSource*>(opaque);
    if (position < 0 || position > source->size)
        return 1;
    source->position = position;
    return 0;
}

// The size is fixed when decodeHeif takes it, so there is nothing to wait for: a target is either
// within that size or beyond the end.
heif_reader_grow_status growTo(std::int64_t target, void* opaque) {
    return target > static_cast<HeifSource*>(opaque)->size ? heif_reader_grow_status_size_beyond_eof
                                                           : heif_reader_grow_status_size_reached;
}

// Filled by position, so the callbacks must stay in the order heif_reader declares them, after the
// interface version.
constexpr heif_reader reader{1, position, readBytes, heifSeekTo, growTo};

// unique_ptr calls these only for non-null pointers, and such pointers come only from a loaded
// library, so libheif() is not null here.
struct Releaser {
    void operator()(heif_context* context) const { libheif()->heif_context_free(context); }
    void operator()(const heif_image_handle* handle) const {
        libheif()->heif_image_handle_release(handle);
    }
    void operator()(const heif_image* image) const { libheif()->heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, Releaser>;
using Handle = std::unique_ptr<const heif_image_handle, Releaser>;
using Image = std::unique_ptr<const heif_image, Releaser>;

} // namespace

QImage decodeHeif(const DecodeRequest& request) {
    const Libheif* heif = libheif();
    if (!heif)
        return {};
    struct stat status {};
    if (::fstat(request.fd, &status) != 0)
        return {};
    // Declared before the context, and so destroyed after it, since libheif keeps the pointer and
    // may read through it while decoding.
    HeifSource source{request.fd, status.st_size};
    const Context context(heif->heif_context_alloc());
    if (!context)
        return {};
    // Zero asks for no extra decoding threads. Both settings come before the read so that they
    // already apply to it.
    heif->heif_context_set_max_decoding_threads(context.get(), 0);
    heif->heif_context_set_maximum_image_size_limit(context.get(), 16384);
    if (heif->heif_context_read_from_reader(context.get(), &reader, &source, nullptr).code !=
        heif_error_Ok)
        return {};
    heif_image_handle* primary = nullptr;
    if (heif->heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return {};
    const Handle handle(primary);
    // Widened before multiplying, as 65536 by 65536 would overflow an int. The check uses the
    // handle's size, so an image with too many pixels is turned down before decoding allocates its
    // buffer.
    const long long pixels = (long long)heif->heif_image_handle_get_width(primary) *
                             heif->heif_image_handle_get_height(primary);
    if (pixels <= 0 || pixels > maximumSourcePixels)
        return {};
    heif_image* decoded = nullptr;
    // Interleaved RGBA gives a single plane of four bytes per pixel, the layout Format_RGBA8888
    // expects below.
    if (heif->heif_decode_image(primary, &decoded, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return {};
    const Image image(decoded);
    int stride = 0;
    const std::uint8_t* plane =
        heif->heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif->heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif->heif_image_get_height(decoded, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    // The view only borrows libheif's plane, whose rows may be padded, hence the stride. The copy
    // is made before `image` releases that memory on return.
    const QImage view(plane, width, height, stride, QImage::Format_RGBA8888);
    return finished(view.copy(), request.maximumSide);
}

} // namespace ferrowin::thumbnails
