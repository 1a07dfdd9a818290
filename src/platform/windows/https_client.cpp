// WinHTTP behind the updater's HTTPS client: the blocking WinHTTP calls run on
// the shared stream's thread. Failures read as the Linux client words them
// where the cause is the same.

#include "platform/https_client.hpp"

#include <fmt/format.h>
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/https_stream.hpp"
#include "platform/windows/wide.hpp"

namespace mirvak::platform {

namespace asio = boost::asio;

namespace {

using https::Chunk;
using https::End;
using https::Failure;

struct HandleCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// One HTTPS exchange. run_transfer does the work and keeps here what describe needs later to word
// a failure, so the object must outlive the request handle, which holds a raw pointer to it as
// callback context.
struct Transfer final : https::Stream {
    using Stream::Stream;
    void run() override;

    // Filled by run_transfer once the URL has been split; until then the host is empty and the
    // port 0.
    std::string host;
    INTERNET_PORT port = 0;
    DWORD secure_failure = 0;  // the flags of a refused certificate
};

// Wine ends a stalled read with the socket's own time-out.
constexpr DWORD kWsaTimedOut = 10060;

// How far the exchange had got, which changes only the wording of a time-out: setting up and
// sending the request count as Connect, waiting for the reply and reading it as Transfer.
enum class Phase { Connect, Transfer };

// Turns a WinHTTP error code into the text of a Failure. Known codes get fixed wording,
// certificate codes are refined with the flags saved by on_status, and the rest fall through to
// the system's own message.
std::string describe(const Transfer& t, DWORD code, Phase phase) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case kWsaTimedOut:
            if (phase == Phase::Connect) {
                // The option counts seconds, so a limit of 15 is reported as 15000 milliseconds.
                return fmt::format("Connection timed out after {} milliseconds",
                                   t.options.connect_timeout.count() * 1000);
            }
            return fmt::format(
                "Operation too slow. Less than 1 bytes/sec transferred the last {} seconds",
                t.options.stall_limit.count());
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return fmt::format("Could not resolve host: {}", t.host);
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return fmt::format("Failed to connect to {} port {}: Couldn't connect to server",
                               t.host, t.port);
        case ERROR_WINHTTP_INVALID_URL:
            return "URL using bad/illegal format or missing URL";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "Unsupported protocol";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "Recv failure: Connection reset by peer";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "Weird server reply";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            // Wine gives this for refused certificates as well, without saying which check failed.
            return "SSL connect error: the secure channel could not be set up, or the server's "
                   "certificate was refused (error 12157)";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: {
            // A generic refusal code does not say which check failed, so the flags from the
            // callback are consulted next to the code itself. Several flags can be set at once and
            // the first match wins: a certificate with both a wrong name and a past date is
            // reported as a name mismatch.
            const DWORD flags = t.secure_failure;
            if (code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
                (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) {
                return fmt::format(
                    "SSL: no alternative certificate subject name matches target host name '{}'",
                    t.host);
            }
            if (code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
                (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) {
                return "SSL certificate problem: certificate has expired";
            }
            if (code == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
                (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) != 0) {
                return "SSL certificate problem: certificate revoked";
            }
            if (code == ERROR_WINHTTP_SECURE_INVALID_CA ||
                (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) {
                return "SSL certificate problem: unable to get local issuer certificate";
            }
            // Reached when neither the code nor the flags name one of the four causes above, for
            // instance when no flags were recorded and the code is the general one.
            return fmt::format("SSL certificate problem: the certificate was refused (error {})",
                               code);
        }
        default:
            break;
    }
    wchar_t* buffer = nullptr;
    // WinHTTP's messages live in its own DLL, so that module is searched as well as the system
    // table. The call allocates the buffer itself, which is why it takes the address of the
    // pointer and why LocalFree must follow.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                         reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        text = windows::to_utf8_lossy(std::wstring_view(buffer, length));
        ::LocalFree(buffer);
        // System messages usually end in a full stop and a line break. Dropping them lets the code
        // follow on the same line: "Some text.\r\n" with code 5 becomes "Some text (error 5)".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    }
    return text.empty() ? fmt::format("HTTPS error {}", code)
                        : fmt::format("{} (error {})", text, code);
}

// WinHTTP calls this while a request is under way, before the failing call returns, so the flags
// are in place when describe reads them. The context is the Transfer pointer that run_transfer
// sets on the request handle.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
        length >= sizeof(DWORD)) {
        reinterpret_cast<Transfer*>(context)->secure_failure = *static_cast<DWORD*>(info);
    }
}

// Reads a header value in two calls: the first, without a buffer, is expected to fail and report
// the size needed, the second fetches the text. Any other outcome of the first call, such as a
// missing header, gives nullopt.
std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return std::nullopt;
    }
    // Sizes are in bytes, not characters: 84 bytes make 42 wide characters, and one more is kept
    // for the terminator.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    // After a successful call the size no longer counts the terminator, so this cuts the spare
    // characters off.
    text.resize(size / sizeof(wchar_t));
    return text;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Builds the head from the numeric status and the raw header block. If the status cannot be read
// it keeps the default of HttpsHead, and if the block cannot be read the header list stays empty.
HttpsHead read_head(HINTERNET request) {
    HttpsHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                              WINHTTP_NO_HEADER_INDEX)) {
        head.status = static_cast<int>(status);
    }
    const auto raw = query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    if (!raw) {
        return head;
    }
    const std::string text = windows::to_utf8_lossy(*raw);
    std::size_t start = text.find('\n');  // after the status line
    // Here start is the position of the line break before the next line and end the one that
    // closes it. A last line without a break sets start to npos, which ends the loop.
    while (start != std::string::npos && start + 1 < text.size()) {
        const std::size_t end = text.find('\n', start + 1);
        const std::string_view line = std::string_view(text).substr(
            start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
        }
        start = end;
    }
    return head;
}

// Runs the whole exchange on the calling thread and reports it through deliver: one head, then any
// number of chunks, then End. A Failure takes the place of whatever was still to come, and nothing
// is delivered after it.
void run_transfer(Transfer* t) {
    // Reads the thread's last error, so it must be called straight after the failing call; another
    // system call in between could replace the code.
    const auto failed = [&](Phase phase) {
        t->deliver(Failure{describe(*t, ::GetLastError(), phase)});
    };

    const std::wstring url = windows::to_wide(t->request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHTTP to point into the URL instead of copying.
    // The parts are therefore not terminated and are valid only while url lives, hence the copies
    // made below.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        failed(Phase::Connect);
        return;
    }
    // A plain http URL is split without error, so it has to be turned away here, before any
    // connection is made.
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
        const std::string scheme =
            windows::to_utf8_lossy(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength));
        t->deliver(Failure{fmt::format("Protocol \"{}\" not supported", scheme)});
        return;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra part holds the query, which must go with the path: "/a" and "?b=1" are sent as
    // "/a?b=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
        path = L"/";
    }
    t->host = windows::to_utf8_lossy(host);
    t->port = parts.nPort;

    // No agent name: like the Linux client, send no User-Agent of our own.
    Handle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        t->deliver(Failure{"the HTTPS client could not be created"});
        return;
    }
    // WinHTTP takes milliseconds. The connect limit covers both name resolution and connecting,
    // the stall limit covers each send and each receive rather than the transfer as a whole, so a
    // long download can go on as long as data keeps coming.
    const int connect_ms = static_cast<int>(t->options.connect_timeout.count() * 1000);
    const int stall_ms = static_cast<int>(t->options.stall_limit.count() * 1000);
    ::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // A system that does not know the TLS 1.3 flag rejects the whole set, so the option is set
    // again with 1.2 alone.
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3
        ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                           sizeof protocols);
    }
    Handle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        failed(Phase::Connect);
        return;
    }
    const std::wstring method = windows::to_wide(t->request.method);
    // Declared after the session and the connection, so it is destroyed first and the handles
    // close from the innermost outwards on every return.
    Handle request(::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE));
    if (!request) {
        failed(Phase::Connect);
        return;
    }
    // The stall limit also bounds the wait for the reply's headers, whose own
    // time-out would otherwise be 90 seconds.
    ::WinHttpSetTimeouts(request.get(), connect_ms, connect_ms, stall_ms, stall_ms);
    DWORD header_wait = static_cast<DWORD>(stall_ms);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait,
                       sizeof header_wait);
    // Redirects stay on HTTPS, as the Linux client's do.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    ::WinHttpSetStatusCallback(request.get(), &on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(t);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);

    std::wstring headers;
    for (const auto& [name, value] : t->request.headers) {
        // WinHTTP wants the extra headers as one string with each line ended by CRLF, such as
        // "Accept: text/html\r\n".
        headers += windows::to_wide(name + ": " + value + "\r\n");
    }
    // A reference, not a copy: WinHTTP may need the body until the response has been received, and
    // the Transfer keeps it alive that long.
    auto& body = t->request.body;
    if (!::WinHttpSendRequest(
            request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()),
            body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(), static_cast<DWORD>(body.size()),
            static_cast<DWORD>(body.size()), 0)) {
        failed(Phase::Connect);
        return;
    }
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
        failed(Phase::Transfer);
        return;
    }
    HttpsHead head = read_head(request.get());
    // WinHTTP ends a body at a closed or reset connection as if it were
    // complete; the declared length tells a cut one, as the Linux client does.
    std::optional<std::uint64_t> declared;
    // These replies carry no body even when they state a length. Without the exception, a HEAD
    // reply declaring 500 bytes would end as a transfer cut short by 500.
    if (t->request.method != "HEAD" && head.status != 204 && head.status != 304) {
        declared = head.content_length();
    }
    // The declared length is taken before this, because the head is moved away here. A false
    // result from deliver ends the exchange at once, with neither End nor Failure, here and in the
    // loop below.
    if (!t->deliver(std::move(head))) {
        return;
    }
    std::uint64_t received = 0;
    std::vector<char> buffer;
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
            failed(Phase::Transfer);
            return;
        }
        if (available == 0) {
            break;
        }
        // Caps one chunk at 1 MiB; with 3 MiB available the rest stays with WinHTTP for the next
        // rounds.
        buffer.resize(std::min<DWORD>(available, 1 << 20));
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                               &got)) {
            failed(Phase::Transfer);
            return;
        }
        if (got == 0) {
            break;
        }
        received += got;
        if (!t->deliver(Chunk{std::string(buffer.data(), got)})) {
            return;
        }
    }
    // With 1000 bytes declared and 600 received, this reports 400 remaining. A reply without a
    // declared length cannot be checked this way and ends normally.
    if (declared && received < *declared) {
        t->deliver(Failure{
            fmt::format("transfer closed with {} bytes remaining to read", *declared - received)});
        return;
    }
    t->deliver(End{});
}

void Transfer::run() {
    run_transfer(this);
}

}  // namespace

std::shared_ptr<https::Stream> https::make_transfer(asio::any_io_executor executor) {
    return std::make_shared<Transfer>(std::move(executor));
}

HttpsClient::HttpsClient(HttpsOptions options) : options_(std::move(options)) {}

}  // namespace mirvak::platform
