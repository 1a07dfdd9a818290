// libcurl behind the updater's HTTPS client: curl's blocking transfer runs on
// the shared stream's thread.

#include "platform/https_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "core/ascii.hpp"
#include "platform/https_stream.hpp"

namespace mirvak::platform {

namespace asio = boost::asio;

namespace {

using https::Chunk;
using https::End;
using https::Failure;

// A header line arrives with its CRLF, so both characters go from the end, and a line of only CRLF
// becomes empty, which on_header takes as the end of the block.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// curl's global setup has to be done before handles are used; call_once makes clients built on
// several threads wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Everything one transfer shares between its curl thread and its reader.
struct Transfer final : https::Stream {
    using Stream::Stream;
    void run() override;

    char error_buffer[CURL_ERROR_SIZE] = {};
    // Set only while run_transfer runs; the callbacks ask it for the response code.
    CURL* easy = nullptr;
    HttpsHead pending;  // the header block being received
    bool location_seen = false;
    // Holds the stream to one head, even when trailers end in another blank line.
    bool head_sent = false;

    std::string describe(CURLcode code) const {
        std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        return text;
    }
};

// Gathers one header line per call and delivers the head once, at the blank line of the final
// reply. Returning anything but n makes curl abort, which is how a refused deliver stops the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // A status line starts a new block, so headers of an interim reply or a redirect do not mix
    // with the next reply's.
    if (line.rfind("HTTP/", 0) == 0) {
        t->pending = HttpsHead{};
        t->location_seen = false;
        return n;
    }
    if (trim(line).empty()) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code >= 100 && code < 200;
        const bool redirected = code >= 300 && code < 400 && t->location_seen;
        // curl follows a 302 with Location itself, so that head is dropped and the next reply's
        // counts; a 304 or a 302 without Location is final and is delivered.
        if (interim || redirected || t->head_sent) {
            return n;
        }
        t->pending.status = static_cast<int>(code);
        t->head_sent = true;
        return t->deliver(t->pending) ? n : 0;
    }
    // Split at the first colon, so a value such as 12:30:05 stays whole.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (ascii_iequal(name, "location")) {
            t->location_seen = true;
        }
        t->pending.headers.emplace_back(std::move(name), std::move(value));
    }
    return n;
}

// Copies curl's buffer into a Chunk, since it is only valid during the call. The head always goes
// first.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->head_sent) {  // a reply without a blank line after its headers
        t->pending.status = 0;
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        t->pending.status = static_cast<int>(code);
        t->head_sent = true;
        if (!t->deliver(t->pending)) {
            return 0;
        }
    }
    return t->deliver(Chunk{std::string(data, n)}) ? n : 0;
}

// curl calls this also while no data flows, so an abandoned transfer ends then too; a nonzero
// result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->abandoned() ? 1 : 0;
}

// Adds to the store rather than replacing it; a file that cannot be loaded fails the transfer
// instead of going on without the extra certificates.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    const auto* t = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (X509_STORE_load_file(store, t->options.extra_ca_file->c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// Blocks until the transfer is over, then finishes the stream with End or Failure unless the
// reader has gone. An error status such as 404 still leads to End, as curl counts it as a
// completed transfer.
void run_transfer(Transfer* t) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        t->deliver(Failure{"the HTTPS client could not be created"});
        return;
    }
    t->easy = easy;
    curl_slist* headers = nullptr;
    // curl would add "Expect: 100-continue" to larger bodies; keep the request plain.
    headers = curl_slist_append(headers, "Expect:");
    for (const auto& [name, value] : t->request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Needed off the main thread: curl's timeouts might otherwise use signals.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(t->options.connect_timeout.count()));
    // There is no limit on total time: a connected transfer times out only after stall_limit
    // seconds below 1 byte per second, so a slow but moving download can finish.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(t->options.stall_limit.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    // curl leaves the progress callback off by default.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);
    if (t->options.extra_ca_file) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t);
    }
    if (t->request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (t->request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl keeps only the pointer, so request.body must stay unchanged until the transfer
        // ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t->request.body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t->request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(easy);
    if (!t->abandoned()) {
        if (code == CURLE_OK) {
            if (!t->head_sent) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                t->pending.status = static_cast<int>(status);
                t->head_sent = true;
                t->deliver(t->pending);
            }
            t->deliver(End{});
        } else {
            t->deliver(Failure{t->describe(code)});
        }
    }
    // Freed only after the transfer, because curl uses the list without copying it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    t->easy = nullptr;
}

void Transfer::run() {
    run_transfer(this);
}

}  // namespace

std::shared_ptr<https::Stream> https::make_transfer(asio::any_io_executor executor) {
    return std::make_shared<Transfer>(std::move(executor));
}

HttpsClient::HttpsClient(HttpsOptions options) : options_(std::move(options)) {
    global_init();
}

}  // namespace mirvak::platform
