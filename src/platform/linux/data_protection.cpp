// Secrets kept by the Secret Service (GNOME Keyring, KWallet and the like): one item
// per name in the user's default collection, found again by our schema and the name.
// The sealed text names the item and holds nothing of the secret.

#include "platform/data_protection.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

namespace mirvak::platform {

namespace {

constexpr std::string_view kSealedPrefix = "secret-service:";
constexpr const char* kNameAttribute = "name";

// Long enough for the user to answer an unlock prompt, short enough that a service
// that never answers does not hold a thread for good.
constexpr guint kDeadlineSeconds = 120;

const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.mirvak-vpn.app.Credential";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {kNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using AsyncResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A main context of the calling thread's own for the time of one call, so that the
// call runs on a pool thread without touching the program's main loop.
class ThreadContext {
public:
    ThreadContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

void keep_result(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean cancel_call(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// Starts one asynchronous call and runs its context until the call has ended; the
// call is cancelled when the deadline passes first and then ends as cancelled.
template <class Start>
AsyncResultPtr run_to_end(Start&& start) {
    const ThreadContext context;
    const std::unique_ptr<GCancellable, GObjectUnref> cancellable(g_cancellable_new());
    GAsyncResult* result = nullptr;
    start(cancellable.get(), &keep_result, static_cast<gpointer>(&result));
    GSource* deadline = g_timeout_source_new_seconds(kDeadlineSeconds);
    g_source_set_callback(deadline, &cancel_call, cancellable.get(), nullptr);
    g_source_attach(deadline, context.get());
    while (result == nullptr) {
        g_main_context_iteration(context.get(), TRUE);
    }
    g_source_destroy(deadline);
    g_source_unref(deadline);
    // What the call left queued (its own clean-up among it) runs before the context goes.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    return AsyncResultPtr(result);
}

std::unique_ptr<GHashTable, HashTableUnref> attributes_for(const std::string& name) {
    std::unique_ptr<GHashTable, HashTableUnref> attributes(
        g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>(kNameAttribute),
                        const_cast<char*>(name.c_str()));
    return attributes;
}

std::string describe(const GError* error) {
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return "the Secret Service did not answer in time";
    }
    return fmt::format("the Secret Service is not available: {}",
                       error != nullptr ? error->message : "no reason given");
}

}  // namespace

Result<std::string, std::string> protect_secret(std::string_view name, std::string_view secret) {
    const std::string item_name(name);
    const auto attributes = attributes_for(item_name);
    const std::string label = fmt::format("Mirvak VPN: {}", name);
    // The binary form keeps every byte: the text form would end a secret at a NUL.
    const std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const auto result =
        run_to_end([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
            secret_password_storev_binary(credential_schema(), attributes.get(),
                                          SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                          cancellable, done, slot);
        });
    GError* raw_error = nullptr;
    if (!secret_password_store_finish(result.get(), &raw_error)) {
        const ErrorPtr error(raw_error);
        return fail(describe(error.get()));
    }
    return std::string(kSealedPrefix) + item_name;
}

Result<std::string, std::string> unprotect_secret(std::string_view sealed) {
    if (!sealed.starts_with(kSealedPrefix) || sealed.size() == kSealedPrefix.size()) {
        return fail(std::string("not a secret sealed on this system"));
    }
    const std::string item_name(sealed.substr(kSealedPrefix.size()));
    const auto attributes = attributes_for(item_name);
    const auto result =
        run_to_end([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
            secret_password_lookupv(credential_schema(), attributes.get(), cancellable, done, slot);
        });
    GError* raw_error = nullptr;
    const std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_password_lookup_binary_finish(result.get(), &raw_error));
    if (raw_error != nullptr) {
        const ErrorPtr error(raw_error);
        return fail(describe(error.get()));
    }
    if (!value) {
        return fail(fmt::format("no secret is kept under {}", item_name));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

Result<void, std::string> forget_secret(std::string_view name) {
    const std::string item_name(name);
    const auto attributes = attributes_for(item_name);
    const auto result =
        run_to_end([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
            secret_password_clearv(credential_schema(), attributes.get(), cancellable, done, slot);
        });
    GError* raw_error = nullptr;
    // False with no error: there was nothing to drop.
    if (!secret_password_clear_finish(result.get(), &raw_error) && raw_error != nullptr) {
        const ErrorPtr error(raw_error);
        return fail(describe(error.get()));
    }
    return {};
}

}  // namespace mirvak::platform
