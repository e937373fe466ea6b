/*
 * Performs one blocking https GET at a time on a reusable libcurl easy handle. get() clears the
 * handle, sets its options and runs the transfer; libcurl then calls onBody and onProgress on the
 * same thread. Both work on a Transfer on get()'s stack, which remembers whether the headers were
 * handed over and what the receiver threw. Exceptions are parked there because they must not
 * unwind through libcurl's C frames, and get() rethrows them once the transfer has returned.
 */
#include "Platform/Http/HttpSession.hpp"

#include "Platform/SharedLibrary/SharedLibrary.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace ferrowin::platform {
namespace {

// libcurl, loaded by the first session: most processes that link this layer never make one.
struct Curl {
    // Declared first, so the library is open before the constructor binds the pointers below.
    SharedLibrary library{"libcurl.so.4"};
    decltype(::curl_global_init)* curl_global_init;
    decltype(::curl_easy_init)* curl_easy_init;
    decltype(::curl_easy_cleanup)* curl_easy_cleanup;
    decltype(::curl_easy_reset)* curl_easy_reset;
    decltype(::curl_easy_setopt)* curl_easy_setopt;
    decltype(::curl_easy_getinfo)* curl_easy_getinfo;
    decltype(::curl_easy_perform)* curl_easy_perform;
    decltype(::curl_easy_strerror)* curl_easy_strerror;
    decltype(::curl_slist_append)* curl_slist_append;
    decltype(::curl_slist_free_all)* curl_slist_free_all;

    Curl() {
        FERROWIN_BIND(library, *this, curl_global_init);
        FERROWIN_BIND(library, *this, curl_easy_init);
        FERROWIN_BIND(library, *this, curl_easy_cleanup);
        FERROWIN_BIND(library, *this, curl_easy_reset);
        FERROWIN_BIND(library, *this, curl_easy_setopt);
        FERROWIN_BIND(library, *this, curl_easy_getinfo);
        FERROWIN_BIND(library, *this, curl_easy_perform);
        FERROWIN_BIND(library, *this, curl_easy_strerror);
        FERROWIN_BIND(library, *this, curl_slist_append);
        FERROWIN_BIND(library, *this, curl_slist_free_all);
        // Runs within the one-time construction, so it comes before any easy handle is made.
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
};

// Loaded and initialised once, and kept for the process's life: another thread may still be
// inside libcurl while exit handlers run.
const Curl& libcurl() {
    // A failed load is turned into HttpError, the type callers of a session handle. The static
    // then stays unset, so the next session tries the load again.
    static const Curl* const loaded = [] {
        try {
            return new Curl;
        } catch (const SharedLibraryError& error) {
            throw HttpError(error.what());
        }
    }();
    return *loaded;
}

// The state of one get(), passed to the libcurl callbacks as their context pointer. It borrows the
// handle and the receiver, so it must not outlive that call.
struct Transfer {
    CURL* curl;
    const HttpSession::Receiver* receiver;
    bool headersSent = false;
    std::exception_ptr error;

    HttpResponse response() const {
        HttpResponse r;
        libcurl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        // The string belongs to the handle and is copied into the response, which thus survives
        // the next reset or cleanup.
        char* url = nullptr;
        if (libcurl().curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            r.finalUrl = url;
        // libcurl reports -1 for an unknown length, which leaves contentLength empty. A declared
        // length of 0 is kept as 0.
        curl_off_t length = -1;
        if (libcurl().curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length >= 0)
            r.contentLength = length;
        char* redirect = nullptr;
        if (libcurl().curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
            redirect)
            r.redirectUrl = redirect;
        return r;
    }

    // The headers come before the first body byte; a response without a body reaches the
    // receiver after the transfer.
    bool deliverHeaders() {
        if (headersSent)
            return true;
        // Set before the call, so a receiver that throws is not given the response a second time.
        headersSent = true;
        try {
            if (receiver->response)
                receiver->response(response());
            return true;
        } catch (...) {
            error = std::current_exception();
            return false;
        }
    }
};

// Returning fewer bytes than were offered or the error code makes libcurl end the transfer, so
// success must return the full size × count. For example, size 1 and count 4096 must return 4096,
// even when the receiver has no body callback.
size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    if (!transfer.deliverHeaders())
        return CURL_WRITEFUNC_ERROR;
    try {
        if (transfer.receiver->body)
            transfer.receiver->body(std::string_view(data, bytes));
    } catch (...) {
        transfer.error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// libcurl also calls this while no data is moving, so a cancellation is noticed during a stall. A
// nonzero return aborts the transfer.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    try {
        if (transfer.receiver->checkCancelled)
            transfer.receiver->checkCancelled();
        return 0;
    } catch (...) {
        transfer.error = std::current_exception();
        return 1;
    }
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects: 1L rather than 1 for a long option, a typed null for a list.
template <class T>
void set(CURL* curl, CURLoption option, T value) {
    if (libcurl().curl_easy_setopt(curl, option, value) != CURLE_OK)
        throw HttpError("The HTTP session could not be configured");
}

} // namespace

HttpSession::HttpSession(HttpSessionOptions options) : options_(std::move(options)) {
    handle_ = libcurl().curl_easy_init();
    if (!handle_)
        throw HttpError("The HTTP session could not be created");
}

HttpSession::~HttpSession() {
    libcurl().curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpResponse HttpSession::get(const std::string& url, const std::vector<std::string>& headers,
                              const Receiver& receiver) {
    CURL* curl = static_cast<CURL*>(handle_);
    // Drops the options of an earlier get(), including pointers to its ended Transfer, but keeps
    // live connections for reuse.
    libcurl().curl_easy_reset(curl);
    Transfer transfer{curl, &receiver, false, nullptr};
    // libcurl uses the header list without copying it, so the list must stay alive until the
    // transfer is over.
    std::unique_ptr<curl_slist, decltype(libcurl().curl_slist_free_all)> list(
        nullptr, libcurl().curl_slist_free_all);
    for (const auto& header : headers) {
        curl_slist* grown = libcurl().curl_slist_append(list.get(), header.c_str());
        if (!grown)
            throw HttpError("The HTTP session could not be configured");
        // Appending to a non-empty list returns the same head. Without the release, reset would
        // free the list it had just stored. When the append fails, the list is still owned here
        // and is freed on the throw.
        list.release();
        list.reset(grown);
    }
    set(curl, CURLOPT_URL, url.c_str());
    set(curl, CURLOPT_HTTPGET, 1L);
    set(curl, CURLOPT_PROTOCOLS_STR, "https");
    set(curl, CURLOPT_FOLLOWLOCATION, 0L);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.certificateAuthorities)
        set(curl, CURLOPT_CAINFO, options_.certificateAuthorities->c_str());
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connectTimeout * 1000));
    set(curl, CURLOPT_TIMEOUT_MS, long(options_.resourceTimeout * 1000));
    // A body that stalls for the request timeout ends the transfer.
    set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(curl, CURLOPT_LOW_SPEED_TIME, long(options_.connectTimeout));
    set(curl, CURLOPT_HTTPHEADER, list.get());
    set(curl, CURLOPT_WRITEFUNCTION, &onBody);
    set(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(curl, CURLOPT_NOPROGRESS, 0L);
    set(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    // Blocks until the transfer ends; the receiver's callbacks run inside this call.
    const CURLcode result = libcurl().curl_easy_perform(curl);
    set(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // Checked before the result code, because a callback that threw also makes libcurl fail. The
    // caller should get the receiver's own error rather than libcurl's text for an aborted
    // transfer.
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    if (result != CURLE_OK)
        throw HttpError(libcurl().curl_easy_strerror(result));
    // Does nothing if a body chunk already triggered the headers. For a response without a body,
    // such as a bare 302, this is where the receiver first hears of it.
    if (!transfer.deliverHeaders())
        std::rethrow_exception(transfer.error);
    return transfer.response();
}

} // namespace ferrowin::platform
