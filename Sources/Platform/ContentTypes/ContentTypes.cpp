#include "Platform/ContentTypes/ContentTypes.hpp"

#include "Platform/Gio/GioLibrary.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace ferrowin::platform {
namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { gio().g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<ContentType> lookUp(std::string_view extension) {
    if (extension.empty() || extension.find('/') != std::string_view::npos ||
        extension.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A bare name carrying only the extension, so that whole-name patterns (Makefile, README*)
    // never decide: the type follows the extension, as everywhere else in the system.
    const std::string name = "x." + std::string(extension);
    const auto& g = gio();
    gboolean uncertain = FALSE;
    const GText guessed(g.g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    if (!guessed || g.g_content_type_is_unknown(guessed.get()) ||
        g.g_content_type_equals(guessed.get(), "application/octet-stream"))
        return std::nullopt;
    ContentType type;
    const GText mime(g.g_content_type_get_mime_type(guessed.get()));
    type.identifier = mime ? mime.get() : guessed.get();
    if (const GText description{g.g_content_type_get_description(guessed.get())})
        type.description = description.get();
    if (const GText generic{g.g_content_type_get_generic_icon_name(guessed.get())})
        type.genericIcon = generic.get();
    type.image = startsWith(type.identifier, "image/");
    type.movie = startsWith(type.identifier, "video/");
    type.audio = startsWith(type.identifier, "audio/");
    type.document = g.g_content_type_is_a(guessed.get(), "text/plain") ||
                    g.g_content_type_is_a(guessed.get(), "application/pdf");
    return type;
}

} // namespace

std::optional<ContentType> contentTypeForExtension(std::string_view extension) {
    static std::mutex lock;
    static std::map<std::string, std::optional<ContentType>, std::less<>> cache;
    const std::lock_guard guard(lock);
    if (const auto found = cache.find(extension); found != cache.end())
        return found->second;
    // Extensions are few, but a hostile folder could hold many distinct ones.
    auto type = lookUp(extension);
    if (cache.size() < 4096)
        cache.emplace(std::string(extension), type);
    return type;
}

} // namespace ferrowin::platform

#ifdef FERROWIN_SANITIZED
// GIO loads the shared-mime-info tables once per process and never frees them; this file is
// linked into every process that types files, so the leak checker learns of it here.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgio-2.0.so\n";
}
// A helper's standard error is reserved for its one refusal line.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
