// The guard on Linux: a Unix socket in the abstract namespace, read on GLib's main loop.

#include "shell/single_instance.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/crypto.hpp"

namespace mirvak::shell {

namespace {

// A hand-over is a small JSON document; anything larger is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
// Each round binds, then tries to hand over, then pauses 50 ms, so five failed rounds add about
// 250 ms of pauses to the time spent in hand_over.
constexpr int kAttempts = 5;

// Gives the address and, through `length`, its exact size. The length is part of an abstract name,
// so bind and connect must both take it from here or they would mean different sockets. On Linux
// sun_path holds 108 bytes and the first stays NUL, so a name may have at most 107.
sockaddr_un address_of(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: no file to leave behind, released when the holder ends.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // A 34-byte name gives 2 + 1 + 34 = 37: the family, the leading NUL, then the name without a
    // closing NUL.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// The kernel records these credentials itself, so the other side cannot choose them. An abstract
// socket has no file permissions, and other local users could bind or connect to the name, so both
// ends ask. A failed query counts as a foreign user.
bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would end the program.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends the hand-over and waits until the running instance has read it and closed.
bool hand_over(const std::string& name, const std::vector<std::string>& args,
               const std::string& cwd) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    socklen_t length = 0;
    const sockaddr_un address = address_of(name, length);
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        peer_is_this_user(fd)) {
        // Bounds the wait for a running instance that hangs: after five seconds recv fails with
        // EAGAIN, the loop below ends with n at -1, and the hand-over counts as not delivered.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The message carries no length, so the reader takes the end of the stream as its end.
        // Shutting the write half gives it that end while the read half stays open for the answer.
        if (send_all(fd, hand_over_message(args, cwd)) && ::shutdown(fd, SHUT_WR) == 0) {
            char byte;
            ssize_t n;
            while ((n = ::recv(fd, &byte, 1, 0)) < 0 && errno == EINTR) {
            }
            delivered = n == 0;
        }
    }
    ::close(fd);
    return delivered;
}

// The socket name (abstract namespace, without its leading NUL).
std::string socket_name(std::string_view identifier, const std::filesystem::path& data_dir) {
    // The directory is hashed so that a path of any length adds just 16 characters. Identifier
    // "a.b" and user 1000 give "a.b/instance/1000/" plus 16 digits, 34 bytes. Starts with
    // different data directories get different names and run side by side.
    return std::string(identifier) + "/instance/" + std::to_string(::getuid()) + "/" +
           platform::sha256_hex(data_dir.native()).substr(0, 16);
}

class SocketInstance final : public SingleInstance {
public:
    explicit SocketInstance(int fd) : fd_(fd) {}
    ~SocketInstance() override;
    void listen(OnSecondStart on_second_start) override;

private:
    // One hand-over being read. on_incoming allocates it, and the destroy notify of its watch
    // closes `fd` and frees it, however the reading ends.
    struct Connection {
        SocketInstance* owner;
        int fd;
        std::string data;
    };
    static gboolean on_incoming(gint fd, GIOCondition condition, gpointer self);

    int fd_;
    // GLib source ids are above zero, so 0 means that listen has not run yet.
    guint source_ = 0;
    OnSecondStart on_second_start_;
};

}  // namespace

// Binding is the test for being first: the kernel gives a name to one socket at a time, so two
// starts at once cannot both win. The loser hands its arguments over. First can also come back
// without a guard, so a caller must not take it as proof that `guard` is set.
SingleInstance::Outcome SingleInstance::acquire(std::string_view identifier,
                                                const std::filesystem::path& data_dir,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd,
                                                std::unique_ptr<SingleInstance>& guard) {
    const std::string name = socket_name(identifier, data_dir);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            break;
        }
        socklen_t length = 0;
        const sockaddr_un address = address_of(name, length);
        // From here the kernel queues connections, so a second start that comes before the loop
        // runs waits in the backlog and is not refused.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            ::listen(fd, 16) == 0) {
            guard = std::make_unique<SocketInstance>(fd);
            return Outcome::First;
        }
        ::close(fd);
        if (hand_over(name, args, cwd)) {
            return Outcome::HandedOver;
        }
        // The holder may just be ending: its name comes free in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "single instance: the running instance cannot be reached\n");
    // The program starts anyway, and `guard` stays as the caller passed it.
    return Outcome::First;
}

SocketInstance::~SocketInstance() {
    // The watch goes before the descriptor closes, or the loop would poll a number that may
    // already belong to another file.
    if (source_ != 0) {
        g_source_remove(source_);
    }
    ::close(fd_);
}

// Call it once: a second call would overwrite source_, and the first watch could no longer be
// removed.
void SocketInstance::listen(OnSecondStart on_second_start) {
    on_second_start_ = std::move(on_second_start);
    source_ = g_unix_fd_add(fd_, G_IO_IN, &SocketInstance::on_incoming, this);
}

gboolean SocketInstance::on_incoming(gint fd, GIOCondition, gpointer self) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The caller may have gone between the poll and the accept. The watch stays, so later starts
    // are still heard.
    if (client < 0) {
        return G_SOURCE_CONTINUE;
    }
    // Only another start of this user may hand over.
    if (!peer_is_this_user(client)) {
        ::close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* connection = new Connection{static_cast<SocketInstance*>(self), client, {}};
    // Read on the loop as bytes come, so that a slow sender never blocks the windows.
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, client, G_IO_IN,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* connection = static_cast<Connection*>(data);
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                return G_SOURCE_CONTINUE;
            }
            if (n > 0) {
                connection->data.append(buffer, static_cast<std::size_t>(n));
                // Exactly 1048576 bytes still pass; one more ends the watch and drops the data
                // unparsed.
                return connection->data.size() > kMaxMessage ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            }
            if (n == 0) {
                auto start = read_hand_over(connection->data);
                if (start && connection->owner->on_second_start_) {
                    connection->owner->on_second_start_(std::move(start->args),
                                                        std::move(start->cwd));
                }
            }
            // Removing the watch runs the destroy notify below, so the sender sees the close after
            // the handler has returned.
            return G_SOURCE_REMOVE;
        },
        connection,
        [](gpointer data) {
            auto* connection = static_cast<Connection*>(data);
            // Closing tells the other start that its hand-over arrived.
            ::close(connection->fd);
            delete connection;
        });
    return G_SOURCE_CONTINUE;
}

}  // namespace mirvak::shell
