/*
 * Runs the page server on a loopback port and talks to it as a plain HTTP client: what it serves,
 * which encoding it picks, how it answers bad requests, and how it copes with floods, slow clients
 * and a lack of descriptors. Most tests start it through start_server, send hand-built request
 * text over a Connection and compare the answer with bytes taken from the asset table. Limits are
 * lowered per test so that timeouts and caps are reached quickly.
 */
#include "shell/page_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "shell/assets.hpp"

#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "support/child.hpp"
#endif

namespace mirvak::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

using Response = http::response<http::string_body>;

// One client connection to the server under test. Every wait has a deadline:
// an answer that does not come is a failure, not a hang.
class Connection {
public:
    // Builds the io_context without connecting. The descriptor test needs the two steps apart,
    // since the context must exist before descriptors run out.
    Connection() : stream_(io_) {}
    explicit Connection(std::uint16_t port) : Connection() { connect(port); }

    void connect(std::uint16_t port) {
        stream_.socket().connect({asio::ip::address_v4::loopback(), port});
    }

    // Sends the bytes as given, so a test can pipeline requests or send text that is not HTTP.
    void send(std::string_view bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }

    // The next answer; nothing when the server closes the connection or says
    // nothing within the deadline.
    std::optional<Response> read(bool head = false, std::chrono::seconds deadline = 20s) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(16 * 1024 * 1024);
        // An answer to HEAD states a length but has no body; without this the parser would wait
        // for one or take the next answer for it.
        parser.skip(head);
        beast::error_code result = asio::error::would_block;
        // Applies to operations started afterwards, so it must precede the read. On expiry the
        // stream closes its socket and the read ends with an error.
        stream_.expires_after(deadline);
        http::async_read(stream_, buffer_, parser,
                         [&](beast::error_code ec, std::size_t) { result = ec; });
        // run() leaves the context stopped once its work is done; without restart() a second read
        // on this connection would return at once.
        io_.restart();
        io_.run();
        // A close, a timeout and a malformed answer look the same to the caller.
        if (result) {
            return std::nullopt;
        }
        return parser.release();
    }

    // Whether the server ends the connection (without a further answer)
    // within the deadline.
    bool closed_by_server(std::chrono::seconds deadline = 20s) {
        // Reads from the socket and not from buffer_, so the expected answers must have been read
        // first.
        char byte = 0;
        beast::error_code result;
        stream_.expires_after(deadline);
        stream_.async_read_some(asio::buffer(&byte, 1),
                                [&](beast::error_code ec, std::size_t) { result = ec; });
        io_.restart();
        io_.run();
        // A timeout has an error of its own and an unexpected byte leaves no error, so both give
        // false. A reset counts because closing a socket with unread input can cause one in place
        // of an orderly end.
        return result == asio::error::eof || result == asio::error::connection_reset;
    }

private:
    // Declared before the stream that uses it, so it is built first and destroyed last.
    asio::io_context io_;
    beast::tcp_stream stream_;
    // Kept between reads: one read may already take in the start of the next pipelined answer.
    beast::flat_buffer buffer_;
};

// extra holds whole field lines, each with its own line end; the blank line that ends the header
// is added here.
std::string get(std::string_view target, std::string_view extra = "",
                std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(extra) + "\r\n";
}

// Uses a new connection for each call and tells the reader when the method is HEAD, so that it
// expects no body.
std::optional<Response> fetch(std::uint16_t port, std::string_view target,
                              std::string_view extra = "", std::string_view method = "GET") {
    Connection connection(port);
    connection.send(get(target, extra, method));
    return connection.read(method == "HEAD");
}

// Goes through serve_asset, so a page path such as /loader works as well as a full key. The result
// is used unchecked: the file must exist.
std::string decompressed(std::string_view key) {
    return serve_asset(embedded_assets(), key)->body;
}

// The bytes as the table holds them, Brotli-compressed. Takes the key exactly as stored, and it
// must be there, since the entry is used unchecked.
std::string stored_stream(std::string_view key) {
    const auto stream = embedded_assets().find(key)->stream;
    return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// Port 0 lets the system pick a free port, so tests do not compete for one. A failed start is
// recorded and gives null, which callers must check before going on.
std::unique_ptr<PageServer> start_server(const PageServerLimits& limits = {},
                                         const AssetTable& table = embedded_assets()) {
    auto server = PageServer::start(table, 0, limits);
    EXPECT_TRUE(server.ok()) << server.error();
    return server.ok() ? std::move(server).value() : nullptr;
}

// Collects log messages for as long as it lives. The mutex lets the server's threads write while
// the test counts.
class CapturedLog : public log::Sink {
public:
    // The deleter does nothing: the log takes a shared pointer, but this object belongs to the
    // test's scope and must not be deleted through it.
    CapturedLog() : self_(this, [](CapturedLog*) {}) { log::add_sink(self_); }
    ~CapturedLog() override { log::remove_sink(self_); }
    void write(const log::Record& record) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(record.message);
    }
    int count(std::string_view text) {
        std::lock_guard lock(mutex_);
        // Counts messages containing the text, so one that holds it twice still counts once.
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
            return line.find(text) != std::string::npos;
        }));
    }

private:
    std::shared_ptr<log::Sink> self_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(PageServer, AnswersFromTheTableOverLoopback) {
    auto server = start_server();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));

    struct Case {
        const char* target;
        const char* type;
        const char* key;  // whose file must come back
    };
    // A path without a file of its own falls back to the root page with status 200, so zz.png
    // comes back as text/html. The query is dropped and %20 becomes a space before the lookup.
    const Case cases[] = {
        {"/loader", "text/html", "/loader/index.html"},
        {"/loader/", "text/html", "/loader/index.html"},
        {"/", "text/html", "/index.html"},
        {"/img/countries/zz.png", "text/html", "/index.html"},
        {"/img/countries/de.png", "image/png", "/img/countries/de.png"},
        {"/docs/read%20me.txt", "text/plain", "/docs/read me.txt"},
        {"/_nuxt/builds/latest.json?1781170490572", "application/json",
         "/_nuxt/builds/latest.json"},
        {"/message?variant=error&description=a%20b", "text/html", "/message/index.html"},
        {"http://127.0.0.1/help", "text/html", "/help/index.html"},  // absolute form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto response = fetch(server->port(), c.target);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), 200u);
        EXPECT_EQ((*response)[http::field::content_type], c.type);
        EXPECT_EQ((*response)[http::field::cache_control], "no-cache");
        // These requests name no accepted encoding, so the body must come decompressed and
        // unlabelled.
        EXPECT_EQ(response->count(http::field::content_encoding), 0u);
        EXPECT_EQ(response->body(), decompressed(c.key));
    }
}

TEST(PageServer, SendsTheStoredStreamOnlyToClientsThatAcceptBrotli) {
    auto server = start_server();
    ASSERT_TRUE(server);
    struct Case {
        const char* accept_encoding;  // null: no such field
        bool brotli;
    };
    const Case cases[] = {
        {"gzip, deflate, br", true},
        {"br", true},
        {"*", true},
        {nullptr, false},
        {"gzip, deflate", false},
        {"br;q=0, gzip", false},
        {"", false},
    };
    // Each file is asked for with each field value: 3 times 7, 21 requests.
    for (const char* key : {"/_nuxt/entry.js", "/img/countries/de.png", "/loader/index.html"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + " with " +
                         (c.accept_encoding ? c.accept_encoding : "(none)"));
            // Null leaves the field out, an empty string sends it without a value; both must give
            // the plain file.
            const std::string field =
                c.accept_encoding ? std::string("Accept-Encoding: ") + c.accept_encoding + "\r\n"
                                  : "";
            const auto response = fetch(server->port(), key, field);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->result_int(), 200u);
            // Expected on plain answers too: a cache that stored one form must know that the other
            // exists.
            EXPECT_EQ((*response)[http::field::vary], "Accept-Encoding");
            if (c.brotli) {
                EXPECT_EQ((*response)[http::field::content_encoding], "br");
                EXPECT_EQ(response->body(), stored_stream(key));
            } else {
                EXPECT_EQ(response->count(http::field::content_encoding), 0u);
                EXPECT_EQ(response->body(), decompressed(key));
            }
            // The type is that of the file, whichever way it travels.
            EXPECT_EQ((*response)[http::field::content_type],
                      content_type_of(key, decompressed(key)));
        }
    }
}

TEST(PageServer, AcceptEncodingIsReadByItsWeights) {
    // Weight zero refuses in any spelling, 0.000 included, while 0.001 is enough to accept. Names
    // match whole and without regard to case, so brotli is not br. The entry for br decides
    // wherever it stands relative to the wildcard.
    const std::pair<const char*, bool> cases[] = {
        {"br", true},
        {"BR", true},
        {"gzip, deflate, br", true},
        {"gzip,br;q=0.5", true},
        {"br ; q=1", true},
        {"br;q=0.001", true},
        {"*", true},
        {"*;q=0.1", true},
        {"gzip, *", true},
        {"", false},
        {"gzip", false},
        {"brotli", false},
        {"br;q=0", false},
        {"br; q=0.000", false},
        {"br;Q=0.", false},
        {"*;q=0", false},
        {"*, br;q=0", false},  // named beats the wildcard
        {"br;q=0, *", false},
        {"*;q=0, br", true},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(accepts_brotli(value), expected) << value;
    }
}

TEST(PageServer, HeadGivesTheFieldsOfGetWithoutTheBody) {
    auto server = start_server();
    ASSERT_TRUE(server);
    for (const char* encoding : {"", "Accept-Encoding: br\r\n"}) {
        SCOPED_TRACE(encoding);
        Connection connection(server->port());
        // Pipelined: a body after HEAD would be read as the second answer.
        connection.send(get("/loader", encoding, "HEAD") + get("/robots.txt"));
        const auto head = connection.read(true);
        const auto after = connection.read();
        ASSERT_TRUE(head && after);
        EXPECT_EQ(head->result_int(), 200u);
        EXPECT_EQ((*head)[http::field::content_type], "text/html");
        // The length belongs to the form GET would send: the stored size when Brotli is accepted,
        // the decompressed size otherwise.
        const std::size_t length =
            *encoding ? stored_stream("/loader/index.html").size() : decompressed("/loader").size();
        EXPECT_EQ((*head)[http::field::content_length], std::to_string(length));
        EXPECT_EQ(after->body(), decompressed("/robots.txt"));
    }
}

TEST(PageServer, KeepsAConnectionForManyRequestsUntilTheClientClosesIt) {
    auto server = start_server();
    ASSERT_TRUE(server);
    Connection connection(server->port());
    const char* targets[] = {"/loader", "/img/countries/de.png", "/_nuxt/entry.css"};
    std::string all;
    for (const char* target : targets) {
        all += get(target);
    }
    // All three requests leave before any answer is read, so the answers must come back in the
    // order of the requests.
    connection.send(all);
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const auto response = connection.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body(), decompressed(target));
        EXPECT_TRUE(response->keep_alive());
    }
    // Sent on the same connection after three answers, which shows it was still open; only this
    // field makes the server end it.
    connection.send(get("/help", "Connection: close\r\n"));
    const auto last = connection.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body(), decompressed("/help"));
    EXPECT_FALSE(last->keep_alive());
    EXPECT_TRUE(connection.closed_by_server());
}

TEST(PageServer, AnswersWhatIsNotAPageRequestWithAnErrorStatus) {
    PageServerLimits limits;
    // Both limits lie between the cases: the 4-byte POST body passes and gets 405 for its method,
    // while the 60000-byte field and the 5000-byte body go over.
    limits.max_header_bytes = 1024;
    limits.max_body_bytes = 1024;
    auto server = start_server(limits);
    ASSERT_TRUE(server);
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
        bool closes;
    };
    // A wrong method is still a complete request, so the connection can go on. After broken or
    // oversized input the start of the next request is unknown, so the server must close.
    const Case cases[] = {
        {"POST", get("/loader", "Content-Length: 4\r\n", "POST") + "abcd", 405, false},
        {"DELETE", get("/loader", "", "DELETE"), 405, false},
        {"OPTIONS *", get("*", "", "OPTIONS"), 405, false},
        {"oversized header", get("/loader", "X-Pad: " + std::string(60000, 'a') + "\r\n"), 431,
         true},
        {"oversized body",
         get("/loader", "Content-Length: 5000\r\n", "POST") + std::string(5000, 'b'), 413, true},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400, true},
        {"bad field", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(server->port());
        connection.send(c.request);
        const auto response = connection.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), c.status);
        EXPECT_EQ(response->body(), "");
        if (c.closes) {
            EXPECT_TRUE(connection.closed_by_server());
        } else {
            // Shows that the POST body was consumed; left unread, abcd would be taken for the
            // start of this request.
            connection.send(get("/robots.txt"));
            const auto next = connection.read();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body(), decompressed("/robots.txt"));
        }
    }
}

// A two-key table whose "/loader/index.html" stream is cut short.
struct BrokenLoaderTable {
    // A key's slot is its seeded hash modulo the two slots. The root page keeps its whole stream,
    // so the fallback has something to give.
    BrokenLoaderTable() {
        const auto shell = embedded_assets().find("/index.html")->stream;
        const auto loader = embedded_assets().find("/loader/index.html")->stream;
        // Find a seed that puts the two keys in different slots.
        while (asset_key_hash("/index.html", displacement[0]) % 2 ==
               asset_key_hash("/loader/index.html", displacement[0]) % 2) {
            // Stops at the first seed that makes one hash even and the other odd. In a shared slot
            // the second entry would overwrite the first.
            ++displacement[0];
        }
        slots[asset_key_hash("/index.html", displacement[0]) % 2] = {"/index.html", shell};
        // The key is intact and only the stream is halved, so the lookup succeeds and the damage
        // shows on decompression.
        slots[asset_key_hash("/loader/index.html", displacement[0]) % 2] = {
            "/loader/index.html", loader.subspan(0, loader.size() / 2)};
    }
    std::uint32_t displacement[1] = {0};
    AssetEntry slots[2];
    // Built from the arrays before the constructor's body fills them, so it has to refer to them
    // and not copy them. It must also stay declared after both.
    AssetTable table{slots, displacement};
};

TEST(PageServer, ABrokenStreamIsPassedOverForTheNextCandidate) {
    const BrokenLoaderTable broken;
    // Without this the test could pass because the key was missing, which is a different fallback.
    ASSERT_NE(broken.table.find("/loader/index.html"), nullptr);
    auto server = start_server({}, broken.table);
    ASSERT_TRUE(server);
    // With Brotli accepted the stored bytes are sent undecoded, yet the damaged stream must still
    // be noticed and passed over.
    for (const char* encoding : {"", "Accept-Encoding: br\r\n"}) {
        SCOPED_TRACE(encoding);
        const auto response = fetch(server->port(), "/loader", encoding);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), 200u);
        EXPECT_EQ(response->body(),
                  *encoding ? stored_stream("/index.html") : decompressed("/index.html"));
    }
}

TEST(PageServer, WithoutAnyFileToGiveAnswersNotFound) {
    const std::uint32_t displacement[] = {0};
    // One slot and one file. Not even /index.html exists, so the usual fallback to the root page
    // has nothing to find.
    const AssetEntry slots[] = {{"/only.txt", embedded_assets().find("/robots.txt")->stream}};
    const AssetTable table(slots, displacement);
    auto server = start_server({}, table);
    ASSERT_TRUE(server);
    const auto response = fetch(server->port(), "/loader");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 404u);
}

TEST(PageServer, ServesManyClientsAtOnce) {
    auto server = start_server();
    ASSERT_TRUE(server);
    struct Expected {
        const char* target;
        std::string brotli;
        std::string plain;
    };
    // Filled before the threads start and only read by them, so it needs no lock.
    std::vector<Expected> expected;
    for (const char* target :
         {"/loader", "/_nuxt/entry.js", "/img/countries/de.png", "/favicon.ico"}) {
        // serve_asset gives the stored key behind a path such as /loader, which stored_stream
        // needs.
        expected.push_back({target, stored_stream(serve_asset(embedded_assets(), target)->key),
                            decompressed(target)});
    }
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&, i] {
            Connection connection(server->port());
            for (int n = 0; n < 25; ++n) {
                // Client i starts at file i modulo 4 and moves on by one each time, so clients ask
                // for different files at once: client 5 begins with /_nuxt/entry.js. Odd rounds
                // ask for Brotli.
                const Expected& file = expected[static_cast<std::size_t>(i + n) % expected.size()];
                const bool brotli = n % 2 == 1;
                connection.send(get(file.target, brotli ? "Accept-Encoding: br\r\n" : ""));
                const auto response = connection.read();
                // A missing answer adds nothing, so a lost or mixed-up body shows in the total,
                // which should be 400.
                right += response && response->body() == (brotli ? file.brotli : file.plain);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(right, 16 * 25);
}

#ifdef __linux__
// The count includes the descriptor this iteration itself holds; every call has it, so differences
// between calls are right.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Raises the soft open-file limit for the clients of a test, and puts it back.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit wanted = saved_;
        // Only the soft limit moves, and never above the hard one, which needs no privilege.
        wanted.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &wanted);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};
#endif

TEST(PageServer, AFloodOfIdleConnectionsHoldsNoMoreThanTheCapAndServingGoesOn) {
    PageServerLimits limits;
    limits.max_connections = 32;
    limits.idle_timeout = 100ms;
    constexpr int kFlood = 1000;
#ifdef __linux__
    // Clients and server share this process, and a common soft limit of 1024 would leave little
    // beyond the 1000 client sockets.
    OpenFileLimit room(4096);
    const int before = open_descriptors();
#endif
    auto server = start_server(limits);
    ASSERT_TRUE(server);
    asio::io_context io;
    // The two ways a place becomes free. In the second round the clients stay open, so only the
    // server's idle timeout can make room.
    for (const bool close_them : {true, false}) {
        SCOPED_TRACE(close_them ? "closed by the client" : "timed out by the server");
        std::vector<tcp::socket> idle;
        for (int i = 0; i < kFlood; ++i) {
            // The system completes a connect in the listen queue, so it can succeed before the
            // server has accepted it.
            idle.emplace_back(io).connect({asio::ip::address_v4::loopback(), server->port()});
        }
#ifdef __linux__
        // Time for the server to accept what it will. The allowed growth is 1000 + 32 + 8 = 1040;
        // a server without a cap could approach 2000.
        std::this_thread::sleep_for(50ms);
        // The clients' own sockets, the server's threads and its capped connections.
        EXPECT_LE(open_descriptors(),
                  before + kFlood + static_cast<int>(limits.max_connections) + 8);
#endif
        if (close_them) {
            idle.clear();
        }
        // Even if the idle connections are worked off 32 at a time, 100 ms each, that takes about
        // 3.2 s, well within the 20 s that read() waits.
        const auto response = fetch(server->port(), "/loader");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body(), decompressed("/loader"));
    }
}

TEST(PageServer, DropsAClientThatDribblesItsRequestAndServesTheNext) {
    PageServerLimits limits;
    // Longer than the 100 ms between fields, so the limit must cover the whole request; one
    // restarted by each new byte would never expire.
    limits.request_timeout = 500ms;
    auto server = start_server(limits);
    ASSERT_TRUE(server);
    asio::io_context io;
    tcp::socket slow(io);
    slow.connect({asio::ip::address_v4::loopback(), server->port()});
    bool dropped = false;
    // Ends after a field without the blank line, so the request stays unfinished however many
    // fields follow.
    asio::write(slow, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    // A field every 100 ms for up to 20 s; a server without a deadline never ends it.
    for (int i = 0; i < 200 && !dropped; ++i) {
        std::this_thread::sleep_for(100ms);
        beast::error_code ec;
        asio::write(slow, asio::buffer(std::string_view("X-A: b\r\n")), ec);
        // A write just after the server closes can still succeed and only then draw a reset, so
        // the failure may show one round later.
        dropped = static_cast<bool>(ec);
    }
    EXPECT_TRUE(dropped);
    const auto response = fetch(server->port(), "/loader");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), decompressed("/loader"));
}

TEST(PageServer, ClosesAConnectionThatSaysNothing) {
    PageServerLimits limits;
    limits.idle_timeout = 200ms;
    auto server = start_server(limits);
    ASSERT_TRUE(server);
    Connection quiet(server->port());
    EXPECT_TRUE(quiet.closed_by_server());
    // The idle limit also holds between requests, after an answer has been sent.
    Connection after_answer(server->port());
    after_answer.send(get("/loader"));
    ASSERT_TRUE(after_answer.read());
    EXPECT_TRUE(after_answer.closed_by_server());
}

#ifdef __linux__
TEST(PageServer, RunningOutOfDescriptorsPausesAcceptingButNeverEndsIt) {
    // Declared before the server, so it listens from the server's start and is removed only after
    // the server has ended.
    CapturedLog log;
    auto server = start_server();
    ASSERT_TRUE(server);
    // A margin of 64 keeps the filling loop short and still leaves room for what the client's
    // io_context opens.
    OpenFileLimit low(static_cast<rlim_t>(open_descriptors() + 64));
    // Fill every descriptor, then give one back for the client: the server's
    // accept finds none left.
    Connection connection;  // its io_context's descriptors first
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
    }
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    // Taken off the list because the client's socket may get the same number; the loop further
    // down would otherwise close the client's connection.
    filler.pop_back();
    connection.connect(server->port());
    connection.send(get("/loader"));
    std::this_thread::sleep_for(500ms);  // several accepts fail meanwhile
    for (int fd : filler) {
        ::close(fd);
    }
    const auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body(), decompressed("/loader"));
    // One line for the whole pause, however many accepts failed in it, and one line when accepting
    // resumes.
    EXPECT_EQ(log.count("pages: accept:"), 1);
    EXPECT_EQ(log.count("pages: accepting again"), 1);
}
#endif

#ifdef __linux__
TEST(PageServer, ChildProcessesTakeNoneOfItsSocketsAlong) {
    auto server = start_server();
    ASSERT_TRUE(server);
    const auto port = server->port();
    Connection connection(port);
    connection.send(get("/loader"));
    ASSERT_TRUE(connection.read());  // an accepted connection exists too
    // A helper of the program that outlives it, like the web view's.
    testing::Child helper("/bin/sleep", {"60"});
    int sockets = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(helper.pid()) + "/fd")) {
        // The child's loader opens and closes its libraries meanwhile: an entry may be gone.
        std::error_code gone;
        const auto target = std::filesystem::read_symlink(entry.path(), gone);
        // Position 0 makes rfind a test for the prefix under which /proc shows sockets; the bool
        // adds 0 or 1.
        sockets += !gone && target.string().rfind("socket:", 0) == 0;
    }
    // That this one was inherited also shows that the count would notice a socket of the server.
    EXPECT_EQ(sockets, 1);  // the test's own client connection alone
    server.reset();
    // The helper is still running here. Had it inherited the listening socket, the port would
    // still be taken and this start would fail.
    auto again = PageServer::start(embedded_assets(), port);
    EXPECT_TRUE(again.ok()) << again.error();
}
#endif

TEST(PageServer, APortInUseIsAnErrorNamingIt) {
    auto first = PageServer::start(embedded_assets(), 0);
    ASSERT_TRUE(first.ok());
    const auto port = (*first)->port();
    // Calls start directly, since start_server would record the expected error as a test failure.
    auto second = PageServer::start(embedded_assets(), port);
    ASSERT_FALSE(second.ok());
    // Looks for the address part only, leaving the system's own wording of the error open.
    EXPECT_NE(second.error().find("bind 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(PageServer, PortIsStablePerUserAndProfile) {
    EXPECT_EQ(page_port_for(1000, "/home/a/.local/share/x"),
              page_port_for(1000, "/home/a/.local/share/x"));
    // Ports fall in 20000 to 31999, below 32768, where Linux by default begins to hand out ports
    // for outgoing connections.
    for (unsigned uid : {0u, 1000u, 65534u}) {
        const auto port = page_port_for(uid, "/p");
        EXPECT_GE(port, 20000);
        EXPECT_LT(port, 32000);
    }
    // A sample pair, not a guarantee: with 12000 possible ports two users can still share one.
    EXPECT_NE(page_port_for(1000, "/p"), page_port_for(1001, "/p"));
}

}  // namespace
}  // namespace mirvak::shell
