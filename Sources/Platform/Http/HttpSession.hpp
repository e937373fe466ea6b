#pragma once
// A short-lived HTTP session on libcurl, in place of an ephemeral URL session: no cookies, no
// credentials, no cache; https only; redirects are reported, not followed, so the caller checks
// each one before anything connects to its target; the body streamed to the caller, who may
// stop it at any byte.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

// A transport failure (no connection, timeout, TLS, a redirect to another scheme), with
// libcurl's description.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    std::string finalUrl; // after redirects
    std::optional<std::int64_t> contentLength;
    std::optional<std::string> redirectUrl; // where a redirect points; never followed here
};

struct HttpSessionOptions {
    double connectTimeout = 15;  // seconds to connect, and the longest stall of the body
    double resourceTimeout = 30; // seconds for the whole transfer
    // Extra certificate authorities (a PEM file) trusted instead of the system's; tests set it
    // for their own local server. Verification of peer and host always stays on.
    std::optional<std::string> certificateAuthorities;
};

class HttpSession {
public:
    explicit HttpSession(HttpSessionOptions options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Receives the response once its headers have arrived and then the body in chunks. Either
    // callback may throw to stop the transfer; the error then reaches the caller of get().
    struct Receiver {
        std::function<void(const HttpResponse&)> response;
        std::function<void(std::string_view)> body;
        // Asked while the transfer runs; throws to stop it (a cancellation, say).
        std::function<void()> checkCancelled;
    };

    // A GET of an https URL. Returns the response;
    // throws HttpError for a transport failure or the receiver's error.
    HttpResponse get(const std::string& url, const std::vector<std::string>& headers,
                     const Receiver& receiver);

private:
    HttpSessionOptions options_;
    void* handle_;
};

} // namespace ferrowin::platform
