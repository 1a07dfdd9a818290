// Requests per second for the largest of the program's embedded files, 16
// kept-alive connections, our page server against nginx (when installed) and
// python3's http.server serving the same bytes from a folder, all in one run.
//
//   mirvak_page_server_bench [seconds per measure, default 3]
//
// MIRVAK_BENCH_NGINX names an nginx binary outside the usual places.

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets.hpp"
#include "shell/page_server.hpp"
#include "support/child.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kConnections = 16;
constexpr int kClientThreads = 4;
// nginx gets as many workers as the page server has threads.
const unsigned kServerThreads = mirvak::shell::PageServerLimits{}.threads;

// The two rates cover only the timed window, while failures also include the warm-up.
struct Load {
    double requests_per_second = 0;
    double megabytes_per_second = 0;
    std::uint64_t failures = 0;
};

// Shared by the client coroutines on their threads and the measuring thread that reads them while
// they run, hence atomics.
struct Counters {
    std::atomic<std::uint64_t> answers{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> failures{0};
    std::atomic<bool> stop{false};
};

// One connection asking for the same file again and again; it reconnects when
// the server closes (http.server answers HTTP/1.0 and closes each time).
asio::awaitable<void> client(std::uint16_t port, std::string request, Counters& counters) {
    // The request came by value, so the coroutine frame owns its copy. The counters are only
    // referenced and must outlive the frame.
    auto executor = co_await asio::this_coro::executor;
    const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
    while (!counters.stop) {
        beast::tcp_stream stream(executor);
        beast::error_code ec;
        co_await stream.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // A refused or broken connect counts as one failure and is tried again at once with a
            // fresh stream.
            ++counters.failures;
            continue;
        }
        stream.socket().set_option(tcp::no_delay(true));
        // Lives as long as the connection, not one reply: a read may take in more bytes than the
        // current reply needs, and the next read starts from those.
        beast::flat_buffer buffer;
        for (bool open = true; open && !counters.stop;) {
            co_await asio::async_write(stream, asio::buffer(request),
                                       asio::redirect_error(asio::use_awaitable, ec));
            // A parser serves a single message, so every reply gets a new one. A body over 64 MiB
            // ends the read with an error and counts as a failure.
            http::response_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            if (!ec) {
                co_await http::async_read(stream, buffer, parser,
                                          asio::redirect_error(asio::use_awaitable, ec));
            }
            // After a failed write the read was skipped, and testing ec first keeps the empty
            // parser from being asked for a status. Either way the connection is given up and the
            // outer loop opens another.
            if (ec || parser.get().result_int() != 200) {
                ++counters.failures;
                break;
            }
            ++counters.answers;
            // Body bytes as they came over the wire: nothing here decompresses, so a brotli reply
            // counts at its compressed size and headers are left out.
            counters.bytes += parser.get().body().size();
            // False when the reply announces a close, which is no failure: the outer loop just
            // reconnects.
            open = parser.get().keep_alive();
        }
    }
}

Load measure(std::uint16_t port, const std::string& target, bool brotli,
             std::chrono::milliseconds duration) {
    // The last line break in the format closes the header block, whether or not the
    // Accept-Encoding line stands before it.
    const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", target,
                                            brotli ? "Accept-Encoding: gzip, deflate, br\r\n" : "");
    // Declared before the contexts on purpose: locals go in reverse order, so the contexts destroy
    // any suspended client frames while the counters they refer to still exist.
    Counters counters;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        // Deals the connections out in turn: thread 1 gets numbers 1, 5, 9 and 13, so each of the
        // 4 threads drives 4 of the 16. One thread per context means a client needs no strand.
        for (int c = t; c < kConnections; c += kClientThreads) {
            asio::co_spawn(*contexts.back(), client(port, request, counters), asio::detached);
        }
    }
    for (auto& context : contexts) {
        threads.emplace_back([&context] { context->run(); });
    }
    std::this_thread::sleep_for(500ms);  // warm up
    // The totals so far are subtracted later, which leaves the warm-up out. With 1000 answers here
    // and 31000 at the end of 3 seconds, the rate is 10000 per second.
    const auto answers = counters.answers.load();
    const auto bytes = counters.bytes.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(duration);
    // The time that really passed is the divisor, since a sleep may last longer than asked.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Load load;
    load.requests_per_second = static_cast<double>(counters.answers - answers) / seconds;
    load.megabytes_per_second = static_cast<double>(counters.bytes - bytes) / seconds / 1e6;
    // The flag ends clients between requests; stopping the contexts makes run() return even while
    // a client waits on the network. An exchange cut off this way is never resumed, so it adds no
    // failure.
    counters.stop = true;
    for (auto& context : contexts) {
        context->stop();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    load.failures = counters.failures;
    return load;
}

// Binding to port 0 lets the system choose. The acceptor closes on return, which frees the number
// for the server that is started next.
std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Tries up to 100 times with 50 ms between tries, so a server that refuses connections is given up
// after about 5 seconds.
bool wait_until_listening(std::uint16_t port) {
    asio::io_context io;
    for (int i = 0; i < 100; ++i) {
        tcp::socket socket(io);
        beast::error_code ec;
        socket.connect({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// server can be asked for it.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first executable candidate wins. Null entries are skipped because the caller passes getenv's
// result straight in, and that is null when the variable is unset.
std::optional<std::string> find_program(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates) {
        if (path == nullptr) {
            continue;
        }
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// The column widths must match those of the header line printed in main. Flushing shows a row as
// soon as its measure is over, even through a pipe.
void row(std::string_view name, std::size_t body, const Load& load) {
    fmt::print("{:<44} {:>9} {:>11.0f} {:>9.1f} {:>9}\n", name, body, load.requests_per_second,
               load.megabytes_per_second, load.failures);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mirvak;
    // Seconds may be fractional: 1.5 becomes 1500 ms.
    const auto duration =
        std::chrono::milliseconds(static_cast<long>(1000 * (argc > 1 ? std::atof(argv[1]) : 3.0)));

    const AssetEntry* largest = nullptr;
    // Size here means the stored, compressed stream, so the winner need not be the largest once
    // decompressed. Slots without a key are passed over, and of equal sizes the first stays.
    for (const auto& slot : embedded_assets().slots()) {
        if (!slot.key.empty() && (!largest || slot.stream.size() > largest->stream.size())) {
            largest = &slot;
        }
    }
    if (largest == nullptr) {
        std::fprintf(stderr, "no embedded files\n");
        return 1;
    }
    const std::string key(largest->key);
    const std::string stored(reinterpret_cast<const char*>(largest->stream.data()),
                             largest->stream.size());
    const std::string plain = *shell::decompress_asset(*largest);

    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char folder_template[] = "/tmp/mirvak-page-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folder_template);
    // nginx's workers read it as another user when started by root.
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    // The same content in both forms, so the other servers can send either one as a plain file
    // without compressing anything.
    write_file(folder / "file.br", stored);
    write_file(folder / "file", plain);

    fmt::print("largest embedded file {}: {} bytes, stored as {} bytes of brotli\n", key,
               plain.size(), stored.size());
    fmt::print(
        "{} connections kept alive, {} client threads, {:.1f} s per measure, {} server "
        "threads or workers\n\n",
        kConnections, kClientThreads, duration.count() / 1000.0, kServerThreads);
    fmt::print("{:<44} {:>9} {:>11} {:>9} {:>9}\n", "server", "body (B)", "req/s", "MB/s",
               "failures");

    // Port 0 leaves the choice to the system; the measures read the real number back through
    // port().
    auto ours = shell::PageServer::start(embedded_assets(), 0);
    if (!ours.ok()) {
        std::fprintf(stderr, "page server: %s\n", ours.error().c_str());
        return 1;
    }
    // The key serves unchanged as the request path. Only the Accept-Encoding header differs
    // between the two measures of the page server.
    const Load ours_brotli = measure((*ours)->port(), key, true, duration);
    row("page server, brotli stream as stored", stored.size(), ours_brotli);
    const Load ours_plain = measure((*ours)->port(), key, false, duration);
    row("page server, decompressed per request", plain.size(), ours_plain);
    // Let go before the other servers are started, so that they are not measured beside it.
    ours.value().reset();

    // Stays empty when nginx is absent or does not start, and the closing ratio is then left out.
    std::optional<Load> nginx_brotli;
    if (const auto nginx = find_program(
            {std::getenv("MIRVAK_BENCH_NGINX"), "/usr/sbin/nginx", "/usr/local/sbin/nginx"})) {
        const auto port = free_port();
        std::filesystem::create_directories(folder / "nginx");
        const auto conf = folder / "nginx.conf";
        // In the foreground nginx remains the child started below. The high keepalive_requests
        // stops it from closing connections after its usual number of requests, and the temp paths
        // keep its working files inside the bench folder. Doubled braces are literal ones for fmt.
        std::ofstream(conf) << fmt::format(
            "daemon off;\nworker_processes {0};\npid {1}/nginx.pid;\nerror_log {1}/error.log;\n"
            "events {{ worker_connections 1024; }}\n"
            "http {{\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
            "  keepalive_requests 100000000;\n"
            "  client_body_temp_path {1}/nginx; proxy_temp_path {1}/nginx;\n"
            "  fastcgi_temp_path {1}/nginx; uwsgi_temp_path {1}/nginx; scgi_temp_path {1}/nginx;\n"
            "  server {{ listen 127.0.0.1:{2}; root {1}; }}\n}}\n",
            kServerThreads, folder.string(), port);
        testing::Child server(*nginx, {"-p", folder.string(), "-e", (folder / "error.log").string(),
                                       "-c", conf.string()});
        if (wait_until_listening(port)) {
            // No Accept-Encoding is needed, as file.br is sent as it lies on disk.
            nginx_brotli = measure(port, "/file.br", false, duration);
            row("nginx, the same brotli bytes as a file", stored.size(), *nginx_brotli);
            row("nginx, the decompressed file", plain.size(),
                measure(port, "/file", false, duration));
        } else {
            fmt::print("nginx did not start\n");
        }
    } else {
        fmt::print("{:<44} (not installed)\n", "nginx");
    }

    if (find_program({"/usr/bin/python3"})) {
        const auto port = free_port();
        // Through a shell, to keep its line per request off the table.
        testing::Child server(
            "/bin/sh",
            {"-c", fmt::format("exec /usr/bin/python3 -m http.server {} --bind 127.0.0.1 "
                               "--directory '{}' >/dev/null 2>&1",
                               port, folder.string())});
        if (wait_until_listening(port)) {
            row("python3 http.server, the same brotli bytes", stored.size(),
                measure(port, "/file.br", false, duration));
        }
    }

    // Above 1 the page server was faster: 60000 against 50000 requests per second prints 1.20. The
    // second test avoids dividing by zero.
    if (nginx_brotli && nginx_brotli->requests_per_second > 0) {
        fmt::print("\npage server / nginx, same bytes: {:.2f}\n",
                   ours_brotli.requests_per_second / nginx_brotli->requests_per_second);
    }
    // Comes after the blocks that hold the child servers, which use this folder as their root.
    std::filesystem::remove_all(folder);
    return 0;
}
