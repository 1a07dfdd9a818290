/*
 * Serves an asset table over HTTP on a loopback port. start() binds the listener, then spawns
 * accept_loop() and the threads that run the shared io_context. accept_loop() gives each
 * connection its own strand and a session() coroutine, which reads a request, has answer() build a
 * Reply and writes it, over and over until the connection ends. The accept strand owns the
 * acceptor, both timers and the count of open connections, while sessions_mutex guards the map of
 * live streams. Destroying the server runs close_all() on the accept strand and joins the threads
 * once their work is gone.
 */
#include "shell/page_server.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "shell/assets.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace mirvak::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::pages";
// Makes co_await return the error code in a tuple instead of throwing it, so the callers below
// test ec.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A weight ("q=0.5") of zero: "0", "0.", "0.0", up to three decimals.
bool zero_weight(std::string_view parameters) {
    // Without another ';' find() gives npos, which min() clamps to the end; pos then lands past
    // the size and ends the loop.
    for (std::size_t pos = 0; pos < parameters.size();) {
        const std::size_t end = std::min(parameters.find(';', pos), parameters.size());
        const std::string_view parameter = trim(parameters.substr(pos, end - pos));
        pos = end + 1;
        const std::size_t eq = parameter.find('=');
        if (eq == std::string_view::npos || !ascii_iequal(trim(parameter.substr(0, eq)), "q")) {
            continue;
        }
        const std::string_view value = trim(parameter.substr(eq + 1));
        if (value.empty() || value.front() != '0') {
            return false;
        }
        // After the leading zero only zeros and dots may follow: "0.000" counts as zero, while
        // "0.5" stops at the 5 and does not.
        return value.find_first_not_of("0.", 1) == std::string_view::npos;
    }
    return false;
}

// The HTTP date of now, as in "Thu, 17 Dec 2026 09:30:00 GMT".
std::string http_date() {
    // Sessions call this from several threads; fmt::gmtime() fills a struct of its own, where
    // std::gmtime() may share one static buffer.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(now));
}

// One answer: its status line and fields, then a body that is either a stream
// of the table (sent as it is) or bytes decompressed for this request.
struct Reply {
    std::string head;
    // Points into the asset table's own memory, so the table must outlive the write.
    asio::const_buffer stored;
    std::string decompressed;
    bool keep_alive = true;

    // The buffer may point into this Reply, which must stay put until the write ends. With both
    // sources empty, as for HEAD, the body is zero bytes.
    asio::const_buffer body() const {
        return decompressed.empty() ? stored : asio::buffer(decompressed);
    }
};

// HTTP/1.0 keeps a connection only when both sides say so.
std::string_view connection_field(bool keep_alive, unsigned version) {
    if (!keep_alive) {
        return "Connection: close\r\n";
    }
    return version < 11 ? "Connection: keep-alive\r\n" : "";
}

// The default version serves requests that could not be parsed. The connection field brings its
// own line end or is empty, so the last CRLF of the format closes the head either way.
Reply bare_reply(http::status status, bool keep_alive, unsigned version = 11) {
    Reply reply;
    reply.keep_alive = keep_alive;
    reply.head = fmt::format("HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Length: 0\r\n{}\r\n",
                             static_cast<unsigned>(status), http::obsolete_reason(status),
                             http_date(), connection_field(keep_alive, version));
    return reply;
}

// The path of an absolute-form target ("http://host:port/path?query").
std::string_view origin_form(std::string_view target) {
    const std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || target.substr(0, 1) == "/") {
        return target;
    }
    const std::size_t path = target.find_first_of("/?#", scheme + 3);
    return path == std::string_view::npos ? std::string_view("/") : target.substr(path);
}

#ifdef _WIN32
void keep_from_children(SOCKET handle) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}
#endif

// A listening socket that no child process inherits: the program's helpers may
// outlive it, and an inherited copy would keep the fixed port taken.
void open_listener(tcp::acceptor& acceptor, beast::error_code& ec) {
#ifdef _WIN32
    acceptor.open(tcp::v4(), ec);
    if (!ec) {
        keep_from_children(acceptor.native_handle());
    }
#else
    // SOCK_CLOEXEC marks the descriptor as it is created; setting the flag afterwards would leave
    // a gap in which another thread could start a child that inherits it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    acceptor.assign(tcp::v4(), fd, ec);
    // The acceptor owns the descriptor only once assign() succeeds; until then it has to be closed
    // by hand.
    if (ec) {
        ::close(fd);
    }
#endif
}

// The next connection, likewise kept from child processes.
asio::awaitable<std::tuple<beast::error_code, tcp::socket>> accept_private(
    tcp::acceptor& acceptor, asio::strand<asio::io_context::executor_type> executor) {
#ifdef _WIN32
    // The executor binds the new socket to the connection's strand rather than to the acceptor's.
    auto [ec, socket] = co_await acceptor.async_accept(executor, use_tuple);
    if (!ec) {
        keep_from_children(socket.native_handle());
    }
    co_return std::make_tuple(ec, std::move(socket));
#else
    tcp::socket socket(executor);
    for (;;) {
        // Waits for readiness only and then calls accept4() directly, so that the close-on-exec
        // flag is set in the same step that creates the descriptor.
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
        if (ec) {
            co_return std::make_tuple(ec, std::move(socket));
        }
        const int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                       errno == ECONNABORTED || errno == EPROTO)) {
            continue;  // taken back by the peer, or nothing there after all
        }
        if (fd < 0) {
            co_return std::make_tuple(beast::error_code(errno, boost::system::system_category()),
                                      std::move(socket));
        }
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
        }
        co_return std::make_tuple(ec, std::move(socket));
    }
#endif
}

}  // namespace

// "gzip, br;q=0" gives false, "*;q=0, br" gives true, and an empty field gives false.
bool accepts_brotli(std::string_view accept_encoding) {
    bool any = false;
    for (std::size_t pos = 0; pos <= accept_encoding.size();) {
        const std::size_t end = std::min(accept_encoding.find(',', pos), accept_encoding.size());
        const std::string_view item = accept_encoding.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        const std::string_view coding = trim(item.substr(0, semicolon));
        // An item without a semicolon has no parameters: the clamp keeps substr() in range, and
        // the empty text counts as not refused.
        const bool refused = zero_weight(item.substr(std::min(semicolon + 1, item.size())));
        if (ascii_iequal(coding, "br")) {
            return !refused;  // named: its own weight decides, whatever "*" says
        }
        if (coding == "*") {
            // Only remembered, because a later "br" in the list still overrides it.
            any = !refused;
        }
    }
    return any;
}

// The state shared by the accept loop, the sessions and the threads. They hold plain pointers or
// references to it, so it must stay at one address until the threads are joined. The asset table
// is held by reference and must live longer still.
struct PageServer::Worker {
    // What serving an entry needs to know without decompressing it each time:
    // learnt once, on the entry's first request, from one full decompression.
    struct EntryFacts {
        std::once_flag once;
        // Stays false when decompression fails; answer() then passes over the entry on every
        // request.
        bool valid = false;
        std::string content_type;
        std::size_t size = 0;
    };

    // One facts element per table slot, at the same index. A plain array serves because a
    // once_flag can be neither copied nor moved.
    Worker(const AssetTable& table, const PageServerLimits& given)
        : assets(table),
          limits(given),
          facts(std::make_unique<EntryFacts[]>(table.slots().size())) {}

    // Closes the listener and every connection, then lets the threads run
    // out of work: nothing is left pending when the io_context goes.
    ~Worker() {
        // The acceptor and timers may be touched only on their strand, hence the post. If start()
        // failed before making threads, there is nothing to join and the posted call is never run.
        // A server thread must not run this destructor, as it would join itself.
        asio::post(accept_strand, [this] { close_all(); });
        for (auto& thread : threads) {
            thread.join();
        }
    }

    void close_all() {
        // Set before anything is cancelled, so that whatever the cancelling wakes already sees it.
        closing = true;
        beast::error_code ignored;
        acceptor.close(ignored);
        slot_freed.cancel();
        retry_pause.cancel();
        std::lock_guard lock(sessions_mutex);
        for (const auto& [stream, executor] : sessions) {
            // A socket may be used only on its own strand, so each close is posted there. The
            // session may end before the post runs, hence the second lookup; holding the mutex
            // meanwhile keeps Registration's destructor, and so the stream's, waiting.
            asio::post(executor, [this, stream = stream] {
                std::lock_guard lock(sessions_mutex);
                if (sessions.contains(stream)) {
                    beast::error_code ignored;
                    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                    stream->socket().close(ignored);
                }
            });
        }
    }

    // Known to close_all() while it lives.
    class Registration {
    public:
        Registration(Worker& worker, beast::tcp_stream& stream)
            : worker_(worker), stream_(&stream) {
            std::lock_guard lock(worker_.sessions_mutex);
            // The executor is stored beside the pointer so that close_all() can post without
            // touching the stream from another strand.
            worker_.sessions.emplace(stream_, stream.get_executor());
        }
        ~Registration() {
            std::lock_guard lock(worker_.sessions_mutex);
            worker_.sessions.erase(stream_);
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Worker& worker_;
        beast::tcp_stream* stream_;
    };

    // The entry must be an element of assets.slots() itself, not a copy, since its distance from
    // the first slot is the index into facts. Simultaneous first requests wait in call_once for
    // one decompression; afterwards the facts are only read and need no lock.
    const EntryFacts& facts_of(const AssetEntry& entry) {
        EntryFacts& known = facts[static_cast<std::size_t>(&entry - assets.slots().data())];
        std::call_once(known.once, [&] {
            if (auto body = decompress_asset(entry)) {
                known.valid = true;
                known.size = body->size();
                known.content_type = content_type_of(entry.key, *body);
            }
        });
        return known;
    }

    // Tries the candidate keys in order and answers with the first that exists and decompresses;
    // if none does, the reply is 404. Methods other than GET and HEAD get 405.
    Reply answer(const http::request<http::string_body>& request) {
        const bool keep_alive = request.keep_alive();
        const bool head = request.method() == http::verb::head;
        if (!head && request.method() != http::verb::get) {
            return bare_reply(http::status::method_not_allowed, keep_alive, request.version());
        }
        const std::string_view target = origin_form(request.target());
        // A missing field reads as empty text, so such a client gets the decompressed form.
        const bool brotli = accepts_brotli(request[http::field::accept_encoding]);
        for (const auto& key : asset_candidates(target)) {
            const AssetEntry* entry = assets.find(key);
            if (entry == nullptr) {
                continue;
            }
            const EntryFacts& known = facts_of(*entry);
            if (!known.valid) {
                continue;
            }
            Reply reply;
            reply.keep_alive = keep_alive;
            // The length always describes the form a GET would receive: for 300 stored bytes that
            // unpack to 1000, it is 300 with brotli and 1000 without. HEAD reports the same number
            // but leaves both body sources empty.
            std::size_t length = entry->stream.size();
            if (!brotli) {
                length = known.size;
                if (!head) {
                    auto body = decompress_asset(*entry);
                    if (!body) {
                        continue;
                    }
                    reply.decompressed = std::move(*body);
                }
            } else if (!head) {
                reply.stored = asio::buffer(entry->stream.data(), entry->stream.size());
            }
            // One address has two forms, so Vary tells caches to keep them apart by
            // Accept-Encoding.
            reply.head = fmt::format(
                "HTTP/1.1 200 OK\r\nDate: {}\r\nCache-Control: no-cache\r\nContent-Type: {}\r\n"
                "{}Vary: Accept-Encoding\r\nContent-Length: {}\r\n{}\r\n",
                http_date(), known.content_type, brotli ? "Content-Encoding: br\r\n" : "", length,
                connection_field(keep_alive, request.version()));
            return reply;
        }
        log::warn(kTarget, "pages: {}: asset not found", std::string(target));
        return bare_reply(http::status::not_found, keep_alive, request.version());
    }

    // Ends the sending side, then reads what the client still sends for a
    // moment: closing with unread bytes resets the connection, and a reset can
    // destroy the answer before the client has read it.
    static asio::awaitable<void> linger(beast::tcp_stream& stream) {
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        // Set once for the whole loop, so a client that trickles bytes cannot stretch the wait.
        // Full reads of 4096 bytes reach the 64 KiB bound after 16 rounds.
        stream.expires_after(std::chrono::seconds(1));
        std::array<char, 4096> sink{};
        for (std::size_t drained = 0; !ec && drained < 64 * 1024;) {
            std::size_t n = 0;
            std::tie(ec, n) = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
            drained += n;
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        // Declared after the stream so that it is destroyed first: the map never holds a stream
        // that is already gone.
        const Registration registration(*this, stream);
        // Checked after registering. Either close_all() finds this stream in the map, or it had
        // already gone through the map and closing reads true here; the reverse order could miss a
        // connection.
        if (closing) {
            co_return;
        }
        // Room for a header and a body at their limits plus one first read. prepare() throws
        // beyond this cap, but below it is called only on an empty buffer.
        beast::flat_buffer buffer(limits.max_header_bytes + limits.max_body_bytes + 4096);
        for (;;) {
            // The wait for a request's first bytes has the idle timeout, and the request timeout
            // starts once they are there. Bytes left over from a pipelined request skip the wait.
            if (buffer.size() == 0) {
                stream.expires_after(limits.idle_timeout);
                auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
                if (ec) {
                    co_return;
                }
                buffer.commit(n);
            }
            // A parser handles one message, so every request gets a new one; unread bytes stay in
            // the buffer for the next.
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
            parser.body_limit(limits.max_body_bytes);
            stream.expires_after(limits.request_timeout);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
            Reply reply;
            // After a failed parse the start of the next request is unknown, so these error
            // replies all close the connection.
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
                reply = bare_reply(http::status::request_header_fields_too_large, false);
            } else if (ec == http::error::body_limit) {
                reply = bare_reply(http::status::payload_too_large, false);
            } else if (ec &&
                       ec.category() == http::make_error_code(http::error::bad_method).category() &&
                       ec != http::error::end_of_stream && ec != http::error::partial_message) {
                reply = bare_reply(http::status::bad_request, false);
            } else if (ec) {
                co_return;  // gone, reset or too slow: nothing to answer
            } else {
                reply = answer(parser.get());
            }
            stream.expires_after(limits.write_timeout);
            // Both buffers refer to reply, which lives until the end of this round and so outlasts
            // the write.
            const std::array<asio::const_buffer, 2> out{asio::buffer(reply.head), reply.body()};
            auto [write_error, written] = co_await asio::async_write(stream, out, use_tuple);
            if (write_error) {
                co_return;
            }
            if (!reply.keep_alive) {
                co_await linger(stream);
                co_return;
            }
        }
    }

    // Accepts until the server closes. Past the connection cap it waits for a
    // connection to end; a failed accept (out of descriptors, for one) is
    // logged once and retried after a pause, never the end of serving.
    asio::awaitable<void> accept_loop() {
        auto retry = limits.accept_retry;
        bool failing = false;
        for (;;) {
            // A loop, since waking up proves nothing by itself. The timer is set to the end of
            // time and serves as a signal: a finished connection cancels it. Count, wait and
            // cancel share one strand, so no wake-up falls between test and wait.
            while (open >= limits.max_connections && !closing) {
                co_await slot_freed.async_wait(use_tuple);
                slot_freed.expires_at(asio::steady_timer::time_point::max());
            }
            if (closing) {
                co_return;
            }
            // A strand per connection keeps its coroutine and the close posted by close_all() from
            // running at the same time on two threads.
            auto [ec, socket] = co_await accept_private(acceptor, asio::make_strand(io));
            // Tested before ec, because closing the acceptor makes the pending accept fail and
            // that is not a fault to log or retry.
            if (closing) {
                co_return;
            }
            if (ec) {
                if (!failing) {
                    log::warn(kTarget, "pages: accept: {}; retrying", ec.message());
                    failing = true;
                }
                retry_pause.expires_after(retry);
                co_await retry_pause.async_wait(use_tuple);
                // The pause doubles up to one second: starting from 100 ms it would run 100, 200,
                // 400, 800, 1000. The next successful accept resets it.
                retry = std::min<std::chrono::milliseconds>(retry * 2, std::chrono::seconds(1));
                continue;
            }
            if (failing) {
                log::info(kTarget, "pages: accepting again");
                failing = false;
                retry = limits.accept_retry;
            }
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            ++open;
            auto executor = socket.get_executor();
            // The handler runs however the session ends. It logs an exception, which costs only
            // that connection, and returns to the accept strand to lower the count, as open is not
            // atomic.
            asio::co_spawn(executor, session(std::move(socket)), [this](std::exception_ptr error) {
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        log::error(kTarget, "pages: connection: {}", e.what());
                    }
                }
                asio::post(accept_strand, [this] {
                    --open;
                    slot_freed.cancel();
                });
            });
        }
    }

    // Declared first and so destroyed last: the strand, acceptor and timers below all depend on
    // it.
    asio::io_context io;
    asio::strand<asio::io_context::executor_type> accept_strand{io.get_executor()};
    tcp::acceptor acceptor{accept_strand};
    asio::steady_timer slot_freed{accept_strand, asio::steady_timer::time_point::max()};
    asio::steady_timer retry_pause{accept_strand};
    std::size_t open = 0;  // on accept_strand
    // Atomic because sessions read it from strands other than the one that sets it.
    std::atomic<bool> closing{false};
    std::mutex sessions_mutex;
    std::map<beast::tcp_stream*, beast::tcp_stream::executor_type> sessions;
    const AssetTable& assets;
    const PageServerLimits limits;
    std::unique_ptr<EntryFacts[]> facts;
    std::vector<std::thread> threads;
};

Result<std::unique_ptr<PageServer>, std::string> PageServer::start(const AssetTable& assets,
                                                                   std::uint16_t port) {
    return start(assets, port, PageServerLimits{});
}

// Each setup step runs only if the one before it succeeded, so ec keeps the first failure, and
// returning early lets the Worker clean up after itself.
Result<std::unique_ptr<PageServer>, std::string> PageServer::start(const AssetTable& assets,
                                                                   std::uint16_t port,
                                                                   const PageServerLimits& limits) {
    auto worker = std::make_unique<Worker>(assets, limits);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    beast::error_code ec;
    auto& acceptor = worker->acceptor;
    open_listener(acceptor, ec);
    if (!ec) {
#ifdef _WIN32
        // No other socket may bind the port beside ours.
        using exclusive_address =
            asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor.set_option(exclusive_address(true), ec);
#else
        // A restart must find its fixed port free while old connections linger.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail(fmt::format("bind 127.0.0.1:{}: {}", port, ec.message()));
    }
    // Port 0 lets the system choose, so the real number is read back from the socket.
    const std::uint16_t bound = acceptor.local_endpoint(ec).port();
    // Stays valid after the unique_ptr moves into the PageServer, since the Worker itself does not
    // move.
    Worker* w = worker.get();
    // Spawned before the threads start: run() returns at once when the io_context has no work.
    asio::co_spawn(w->accept_strand, w->accept_loop(), [](std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log::error(kTarget, "pages: accepting ended: {}", e.what());
            }
        }
    });
    // At least one thread, even if the limit is 0; otherwise nothing would be served.
    for (unsigned i = 0; i < std::max(1u, limits.threads); ++i) {
        w->threads.emplace_back([w] { w->io.run(); });
    }
    return std::unique_ptr<PageServer>(new PageServer(std::move(worker), bound));
}

PageServer::PageServer(std::unique_ptr<Worker> worker, std::uint16_t port)
    : worker_(std::move(worker)), port_(port) {}

// Defined here, where Worker is a complete type that unique_ptr can delete; this is what stops the
// server.
PageServer::~PageServer() = default;

std::string PageServer::origin() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

// The same user and directory give the same port on each start, always from 20000 to 31999.
// Different pairs can still share a port.
std::uint16_t page_port_for(unsigned user_id, const std::string& profile_dir) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ user_id;
    for (char c : profile_dir) {
        // Through unsigned char, since plain char is signed on some platforms and non-ASCII bytes
        // would hash differently there.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 29;
    return static_cast<std::uint16_t>(20000 + h % 12000);
}

}  // namespace mirvak::shell
