#include "shell/page_server.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <future>
#include <thread>

#include "core/log.hpp"
#include "shell/assets.hpp"

namespace mirvak::shell {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::pages";

void answer_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                    gpointer user_data) {
    const auto& assets = *static_cast<const AssetTable*>(user_data);
    const char* method = soup_server_message_get_method(msg);
    const bool head = g_strcmp0(method, "HEAD") == 0;
    if (!head && g_strcmp0(method, "GET") != 0) {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    GUri* uri = soup_server_message_get_uri(msg);
    std::string target = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) {
        target.append("?").append(query);
    }
    auto served = serve_asset(assets, target);
    if (!served.ok()) {
        log::warn(kTarget, "pages: {}: {}", target, served.error());
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    const std::string& body = served->body;
    soup_server_message_set_response(msg, served->content_type.c_str(), SOUP_MEMORY_COPY,
                                     head ? "" : body.data(), head ? 0 : body.size());
}

}  // namespace

struct PageServer::Worker {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    SoupServer* server = nullptr;
    std::thread thread;

    ~Worker() {
        if (thread.joinable()) {
            g_main_context_invoke(
                context,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
            thread.join();
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

Result<std::unique_ptr<PageServer>, std::string> PageServer::start(const AssetTable& assets,
                                                                   std::uint16_t port) {
    auto worker = std::make_unique<Worker>();
    std::promise<Result<std::uint16_t, std::string>> bound;
    auto bound_future = bound.get_future();
    Worker* w = worker.get();
    w->thread = std::thread([w, &assets, port, &bound] {
        g_main_context_push_thread_default(w->context);
        w->server = soup_server_new("server-header", nullptr, nullptr);
        soup_server_add_handler(w->server, nullptr, answer_request,
                                const_cast<AssetTable*>(&assets), nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(w->server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            bound.set_value(fail(fmt::format("bind 127.0.0.1:{}: {}", port, error->message)));
            g_error_free(error);
        } else {
            std::uint16_t actual = port;
            GSList* uris = soup_server_get_uris(w->server);
            if (uris != nullptr) {
                actual = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            }
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            bound.set_value(actual);
            g_main_loop_run(w->loop);
        }
        soup_server_disconnect(w->server);
        g_object_unref(w->server);
        g_main_context_pop_thread_default(w->context);
    });
    auto result = bound_future.get();
    if (!result.ok()) {
        return fail(std::move(result).error());
    }
    return std::unique_ptr<PageServer>(new PageServer(std::move(worker), result.value()));
}

PageServer::PageServer(std::unique_ptr<Worker> worker, std::uint16_t port)
    : worker_(std::move(worker)), port_(port) {}

PageServer::~PageServer() = default;

std::string PageServer::origin() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

std::uint16_t page_port_for(unsigned user_id, const std::string& profile_dir) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ user_id;
    for (char c : profile_dir) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 29;
    return static_cast<std::uint16_t>(20000 + h % 12000);
}

}  // namespace mirvak::shell
