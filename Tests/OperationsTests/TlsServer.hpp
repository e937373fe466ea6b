/*
 * The constructor makes a key and certificate, listens on a free port and starts one thread, which
 * takes connections one after another, reads each request up to its blank line and sends the
 * answer set for its path. A test sets answers with answer(), builds addresses with url() and can
 * hand the certificate file to its client to trust. The answers are shared between the two threads
 * under a mutex; the stop flag and request count are atomic.
 */
#pragma once
// An HTTPS server on the loopback address for the update check's tests: a self-signed
// certificate for "localhost" and 127.0.0.1 made with OpenSSL, and a fixed answer per path.

#include "TemporaryFolder.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace ferrowin::testing {

class TlsServer {
public:
    TlsServer() {
        certificate_ = (folder_.path() / "cert.pem").string();
        const std::string key = (folder_.path() / "key.pem").string();
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
            key + " -out " + certificate_ + " 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make a certificate");
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ ||
            SSL_CTX_use_certificate_file(context_, certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the TLS context could not be made");
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one and getsockname reads it back for
        // url().
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the server socket could not be made");
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the context and the listening socket at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsServer() {
        // The thread looks at the flag between connections, so an idle server stops within about
        // 50 ms. The socket and context are released only after the join, since the thread uses
        // both.
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    // The whole answer for a path, status line and headers included.
    void answer(const std::string& path, std::string response) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(response);
    }
    static std::string ok(const std::string& body, bool announceLength = true) {
        // Without a Content-Length the client learns where the body ends from the closing
        // connection. A body of "{}" is announced as length 2.
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" +
               (announceLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
               "\r\n" + body;
    }
    static std::string status(int code, const std::string& extra = "") {
        // Each header line in `extra` must end with its own CRLF, because the blank line that ends
        // the headers follows directly.
        return "HTTP/1.1 " + std::to_string(code) +
               " X\r\nConnection: close\r\nContent-Length: 0\r\n" + extra + "\r\n";
    }

    std::string url(const std::string& path, const std::string& host = "localhost") const {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }
    const std::string& certificate() const { return certificate_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd poll{listener_, POLLIN, 0};
            if (::poll(&poll, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, connection);
            // A client that rejects the certificate fails the handshake here; its connection is
            // closed and the loop goes on to the next one.
            if (SSL_accept(ssl) == 1)
                respond(ssl);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(connection);
        }
    }
    void respond(SSL* ssl) {
        std::string request;
        char buffer[4096];
        // A request may arrive in pieces, so the search covers all bytes so far and finds an end
        // split between two reads.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, std::size_t(n));
        }
        // Counts complete request headers, including those answered with 404, but not failed
        // handshakes.
        ++requests_;
        // For "GET /latest HTTP/1.1" start is 4 and the next space is at 11, so the path is the 7
        // characters "/latest". A query string would be part of the key.
        const auto start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        std::string response;
        {
            std::lock_guard lock(mutex_);
            auto it = answers_.find(path);
            // The answer is copied under the lock, so a slow client cannot block answer() during
            // the write.
            response = it == answers_.end() ? status(404) : it->second;
        }
        SSL_write(ssl, response.data(), int(response.size()));
    }

    TemporaryFolder folder_;
    std::string certificate_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::thread thread_;
};

} // namespace ferrowin::testing
