// The shell's module commands ("plugin:<module>|<command>") that the pages
// use, one table row each. Commands the capability allows but the table does
// not hold answer "not supported".

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "shell/app.hpp"
#include "shell/reply.hpp"

namespace mirvak::shell {

namespace {

using nlohmann::json;

// Answers the module commands of the pages from one table. App::handle_module finds the row by
// name, gathers the call in a ModuleCall and runs the row's function, after looking up the named
// window where the row needs one. The functions read their arguments through arg, reject at the
// first bad one and otherwise act and resolve; the dialogs resolve later, from a callback. JSON
// accessors may throw on a value of the wrong type, and App::page_message turns that into a
// rejection.
constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::modules";

// One module command being answered.
struct ModuleCall {
    // The references point at the arguments of handle_module, so a call is valid just until that
    // returns. Whatever answers later must copy what it needs, as the dialogs do with `reply`.
    App& app;
    const std::string& caller;  // label of the window whose page called
    const std::string& command;
    const json& args;
    const std::shared_ptr<Reply>& reply;
    std::string label;  // of the window a window command runs on
};

using Body = void (*)(ModuleCall&);
using WindowBody = void (*)(ModuleCall&, NativeWindow&);

// A row sets one of the two functions. handle_module tests `run` and otherwise calls `on_window`
// untested, so a row with neither would call a null pointer.
struct ModuleCommand {
    std::string_view name;
    Body run = nullptr;
    // Runs on the window that the `label` argument names.
    WindowBody on_window = nullptr;
};

std::string not_supported(std::string_view command) {
    return fmt::format("Command {} is not supported by this shell", command);
}

// A required argument of an object; a missing or null key is refused alike.
template <class T>
Result<T, std::string> arg(const json& args, std::string_view command, std::string_view key) {
    // On JSON that is not an object find gives end(), so arguments sent as an array or a number
    // are refused as a missing key and do not throw.
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        return fail(
            detail::invalid_args(key, command, fmt::format("missing required key {}", key)));
    }
    return detail::convert_arg<T>(*it, key, command);
}

template <class T>
Result<T, std::string> arg(const ModuleCall& call, std::string_view key) {
    return arg<T>(call.args, call.command, key);
}

// Answers with the result's value, or rejects with its text.
template <class T>
void answer(ModuleCall& call, Result<T, std::string> result) {
    if (!result.ok()) {
        call.reply->reject(result.error());
    } else if constexpr (std::is_void_v<T>) {
        // The choice is made at compile time because a void result has no value for the last
        // branch to convert; the page gets null.
        call.reply->resolve(nullptr);
    } else {
        call.reply->resolve(json(std::move(result).value()));
    }
}

// {kind: "Any"} or {kind: "Window", label}: nothing for any, else the label.
Result<std::optional<std::string>, std::string> read_target(const json& target) {
    // The object test comes first because value() throws on other JSON types. Success with an
    // empty optional means any target, which differs from a failure: {"kind": "Window", "label":
    // "main"} gives "main", while {"kind": "Window"} without a label fails.
    if (target.is_object() && target.value("kind", "") == "Any") {
        return std::optional<std::string>();
    }
    if (target.is_object() && target.value("kind", "") == "Window" && target.contains("label") &&
        target["label"].is_string()) {
        return std::optional<std::string>(target["label"].get<std::string>());
    }
    return fail(
        std::string("invalid event target: expected {kind: \"Any\"} or "
                    "{kind: \"Window\", label}"));
}

// --- app ---

void app_name(ModuleCall& c) {
    c.reply->resolve(c.app.context().package.name);
}

void app_version(ModuleCall& c) {
    c.reply->resolve(c.app.context().config.version);
}

void app_identifier(ModuleCall& c) {
    c.reply->resolve(c.app.context().config.identifier);
}

// --- event: every command names its event first ---

template <void (*Then)(ModuleCall&, const std::string&)>
void with_event(ModuleCall& c) {
    // Checks the shared argument once for the event commands. `Then` is a template parameter, so
    // each instance is a plain function that fits the table. Unlisten needs the name as well,
    // though it goes by the id alone.
    auto event = arg<std::string>(c, "event");
    if (!event.ok()) {
        return c.reply->reject(event.error());
    }
    Then(c, *event);
}

void event_listen(ModuleCall& c, const std::string& event) {
    auto handler = arg<std::uint64_t>(c, "handler");
    if (!handler.ok()) {
        return c.reply->reject(handler.error());
    }
    // Without a target the listener hears any. An explicit null is not a missing key: it reaches
    // read_target and is refused.
    auto target = read_target(c.args.value("target", json{{"kind", "Any"}}));
    if (!target.ok()) {
        return c.reply->reject(target.error());
    }
    // The listener is registered under the calling window, whose page holds the handler, whatever
    // target it names.
    c.reply->resolve(c.app.events().listen(event, c.caller, *handler, *target));
}

void event_unlisten(ModuleCall& c, const std::string&) {
    auto id = arg<std::uint64_t>(c, "eventId");
    if (!id.ok()) {
        return c.reply->reject(id.error());
    }
    c.app.events().unlisten(*id);
    c.reply->resolve(nullptr);
}

void event_emit(ModuleCall& c, const std::string& event) {
    // A missing payload is sent as null.
    c.app.emit(event, c.args.value("payload", json()));
    c.reply->resolve(nullptr);
}

void event_emit_to(ModuleCall& c, const std::string& event) {
    // The default is null, which read_target refuses, so here the target is required, unlike in
    // event_listen.
    auto target = read_target(c.args.value("target", json()));
    if (!target.ok()) {
        return c.reply->reject(target.error());
    }
    c.app.emit(event, c.args.value("payload", json()), *target);
    c.reply->resolve(nullptr);
}

// --- window ---

template <void (NativeWindow::*Action)()>
void window_action(ModuleCall& c, NativeWindow& w) {
    (w.*Action)();
    // After destroy the window may be gone, so `w` must not be touched here.
    c.reply->resolve(nullptr);
}

// Takes queries of different result types, such as a bool, a number or a string, and leaves the
// conversion to JSON to resolve.
template <auto Query>
void window_query(ModuleCall& c, NativeWindow& w) {
    c.reply->resolve((w.*Query)());
}

template <PixelPoint (NativeWindow::*Query)() const>
void window_point(ModuleCall& c, NativeWindow& w) {
    const PixelPoint p = (w.*Query)();
    // Pairs that begin with a string become an object, as in {"x": 200, "y": 100}, and not an
    // array of arrays.
    c.reply->resolve({{"x", p.x}, {"y", p.y}});
}

template <PixelSize (NativeWindow::*Query)() const>
void window_size(ModuleCall& c, NativeWindow& w) {
    const PixelSize size = (w.*Query)();
    c.reply->resolve({{"width", size.width}, {"height", size.height}});
}

void window_close(ModuleCall& c, NativeWindow&) {
    // Asks for the close where the destroy command acts at once, so the close can still be
    // objected to. It names the target by c.label, not the caller, and the answer does not wait
    // for the window to go.
    c.app.request_close(c.label);
    c.reply->resolve(nullptr);
}

void window_set_enabled(ModuleCall& c, NativeWindow& w) {
    auto value = arg<bool>(c, "value");
    if (!value.ok()) {
        return c.reply->reject(value.error());
    }
    w.set_enabled(*value);
    c.reply->resolve(nullptr);
}

// --- webview ---

WindowConfig window_options(const json& o, const ModuleCall& c, Result<void, std::string>& error) {
    WindowConfig config;
    // The label is the one required option. When it is bad, `error` is set and the returned config
    // is unfinished, so the caller must look at `error` first.
    auto label = arg<std::string>(o, c.command, "label");
    if (!label.ok()) {
        error = fail(label.error());
        return config;
    }
    config.label = *label;
    // From here a missing option takes the default given beside it, while one of the wrong type
    // throws.
    config.url = o.value("url", "/");
    config.title = o.value("title", "");
    config.width = o.value("width", 800.0);
    config.height = o.value("height", 600.0);
    // The position counts only as a pair: {"x": 10} alone leaves both unset, and the window is not
    // moved.
    if (o.contains("x") && o["x"].is_number() && o.contains("y") && o["y"].is_number()) {
        config.x = o["x"].get<double>();
        config.y = o["y"].get<double>();
    }
    config.resizable = o.value("resizable", true);
    config.decorations = o.value("decorations", true);
    config.transparent = o.value("transparent", false);
    config.shadow = o.value("shadow", true);
    config.visible = o.value("visible", true);
    config.focus = o.value("focus", true);
    config.skip_taskbar = o.value("skipTaskbar", false);
    // A parent that is not a string, null included, means no parent and is not an error.
    if (o.contains("parent") && o["parent"].is_string()) {
        config.parent = o["parent"].get<std::string>();
    }
    return config;
}

void create_webview_window(ModuleCall& c) {
    Result<void, std::string> error;
    // Without options an empty object is read, and the call is refused for its missing label.
    const WindowConfig config = window_options(c.args.value("options", json::object()), c, error);
    if (!error.ok()) {
        return c.reply->reject(error.error());
    }
    auto created = c.app.create_window(config);
    if (!created.ok()) {
        return c.reply->reject(created.error());
    }
    c.reply->resolve(nullptr);
}

// --- store ---

void store_open(ModuleCall& c) {
    auto path = arg<std::string>(c, "path");
    if (!path.ok()) {
        return c.reply->reject(path.error());
    }
    answer(c, c.app.stores().load(*path));
}

void store_find(ModuleCall& c) {
    auto path = arg<std::string>(c, "path");
    if (!path.ok()) {
        return c.reply->reject(path.error());
    }
    auto rid = c.app.stores().find(*path);
    // A path that find has no store for is answered with null, not with a rejection.
    c.reply->resolve(rid ? json(*rid) : json());
}

// The store named by `rid`, then the operation on it.
template <auto Operation>
void on_store(ModuleCall& c) {
    auto rid = arg<std::uint64_t>(c, "rid");
    if (!rid.ok()) {
        return c.reply->reject(rid.error());
    }
    // The operations return results of different types; answer deduces the type and sends null for
    // those without a value.
    answer(c, (c.app.stores().*Operation)(*rid));
}

struct StoreKey {
    std::uint64_t rid;
    std::string key;
};

// The `rid` and `key` of an operation on one key; nothing when the call was rejected.
std::optional<StoreKey> store_key(ModuleCall& c) {
    // Checks one argument after the other and rejects at the first bad one. An empty return means
    // that the page has its answer, so callers must simply leave.
    auto rid = arg<std::uint64_t>(c, "rid");
    if (!rid.ok()) {
        c.reply->reject(rid.error());
        return std::nullopt;
    }
    auto key = arg<std::string>(c, "key");
    if (!key.ok()) {
        c.reply->reject(key.error());
        return std::nullopt;
    }
    return StoreKey{*rid, std::move(key).value()};
}

template <auto Operation>
void on_store_key(ModuleCall& c) {
    // The operation's type is left open, so that get, has and remove share this code although
    // their results may differ.
    if (auto k = store_key(c)) {
        answer(c, (c.app.stores().*Operation)(k->rid, k->key));
    }
}

void store_set(ModuleCall& c) {
    auto k = store_key(c);
    if (!k) {
        return;
    }
    // A null value is stored as null, so only an absent key is refused.
    if (!c.args.contains("value")) {
        return c.reply->reject(
            detail::invalid_args("value", c.command, "missing required key value"));
    }
    // The arguments are const, and reading an absent key with [] would be undefined there; the
    // contains test above makes this access valid. arg is not used for the value because it
    // refuses null.
    answer(c, c.app.stores().set(k->rid, k->key, c.args["value"]));
}

// --- dialog ---

void dialog_open(ModuleCall& c) {
    const json options = c.args.value("options", json::object());
    FileDialogSpec spec;
    spec.directory = options.value("directory", false);
    spec.multiple = options.value("multiple", false);
    // Read after `directory`, because the default title depends on it.
    spec.title = options.value("title", spec.directory ? "Open folder" : "Open file");
    if (options.contains("filters") && options["filters"].is_array()) {
        // An entry that is not an object makes value() throw, and the whole call is rejected
        // before a dialog opens.
        for (const auto& f : options["filters"]) {
            FileFilter filter;
            filter.name = f.value("name", "");
            for (const auto& extension : f.value("extensions", json::array())) {
                // Extensions that are not strings are left out: ["json", 5] filters by "json"
                // alone.
                if (extension.is_string()) {
                    filter.extensions.push_back(extension.get<std::string>());
                }
            }
            spec.filters.push_back(std::move(filter));
        }
    }
    // Copied out because `spec` is moved away in the call below, where the callback still needs
    // the flag.
    const bool multiple = spec.multiple;
    c.app.backend().open_file_dialog(
        c.app.window(c.caller), std::move(spec),
        [reply = c.reply, multiple](std::optional<std::vector<std::string>> chosen) {
            json result;  // null: cancelled
            // The shape follows the request and not the number of files: with `multiple` one
            // chosen file is still an array, ["/a"], and without it the answer is the plain string
            // "/a". An empty choice without `multiple` stays null.
            if (chosen && multiple) {
                result = *chosen;
            } else if (chosen && !chosen->empty()) {
                result = chosen->front();
            }
            reply->resolve(std::move(result));
        });
}

void dialog_message(ModuleCall& c) {
    auto message = arg<std::string>(c, "message");
    if (!message.ok()) {
        return c.reply->reject(message.error());
    }
    // Kinds other than "error" and "warning" are shown as information, misspelt ones included.
    const std::string kind = c.args.value("kind", "info");
    std::optional<std::string> title;
    // A title that is not a string is dropped, and the backend gets no title.
    if (c.args.contains("title") && c.args["title"].is_string()) {
        title = shorten_for_display(c.args["title"].get<std::string>(), kDialogTitleUnits);
    }
    // The page's promise is resolved from the callback, not when this function returns. Title and
    // text come from the page, so both are cut to a display length first.
    c.app.backend().message_dialog(c.app.window(c.caller),
                                   kind == "error"     ? MessageKind::Error
                                   : kind == "warning" ? MessageKind::Warning
                                                       : MessageKind::Info,
                                   std::move(title),
                                   shorten_for_display(std::move(*message), kDialogTextUnits),
                                   [reply = c.reply] { reply->resolve(nullptr); });
    log::debug(kTarget, "dialog: message shown");
}

// --- shell ---

void shell_open(ModuleCall& c) {
    auto path = arg<std::string>(c, "path");
    if (!path.ok()) {
        return c.reply->reject(path.error());
    }
    answer(c, c.app.open_link(*path));
}

// Every module command a page may call. Names match exactly, byte for byte.
const auto kModuleCommands = std::to_array<ModuleCommand>({
    {"plugin:app|identifier", &app_identifier},
    {"plugin:app|name", &app_name},
    {"plugin:app|version", &app_version},
    {"plugin:dialog|message", &dialog_message},
    {"plugin:dialog|open", &dialog_open},
    {"plugin:event|emit", &with_event<&event_emit>},
    {"plugin:event|emit_to", &with_event<&event_emit_to>},
    {"plugin:event|listen", &with_event<&event_listen>},
    {"plugin:event|unlisten", &with_event<&event_unlisten>},
    {"plugin:shell|open", &shell_open},
    {"plugin:store|clear", &on_store<&StoreRegistry::clear>},
    {"plugin:store|delete", &on_store_key<&StoreRegistry::remove>},
    {"plugin:store|entries", &on_store<&StoreRegistry::entries>},
    {"plugin:store|get", &on_store_key<&StoreRegistry::get>},
    {"plugin:store|get_store", &store_find},
    {"plugin:store|has", &on_store_key<&StoreRegistry::has>},
    {"plugin:store|keys", &on_store<&StoreRegistry::keys>},
    {"plugin:store|length", &on_store<&StoreRegistry::length>},
    {"plugin:store|load", &store_open},
    {"plugin:store|reload", &on_store<&StoreRegistry::reload>},
    {"plugin:store|reset", &on_store<&StoreRegistry::clear>},
    {"plugin:store|save", &on_store<&StoreRegistry::save>},
    {"plugin:store|set", &store_set},
    {"plugin:store|values", &on_store<&StoreRegistry::values>},
    {"plugin:webview|create_webview_window", &create_webview_window},
    {"plugin:window|close", nullptr, &window_close},
    {"plugin:window|destroy", nullptr, &window_action<&NativeWindow::destroy>},
    {"plugin:window|hide", nullptr, &window_action<&NativeWindow::hide>},
    {"plugin:window|inner_position", nullptr, &window_point<&NativeWindow::inner_position>},
    {"plugin:window|inner_size", nullptr, &window_size<&NativeWindow::inner_size>},
    {"plugin:window|is_enabled", nullptr, &window_query<&NativeWindow::is_enabled>},
    {"plugin:window|is_visible", nullptr, &window_query<&NativeWindow::is_visible>},
    {"plugin:window|minimize", nullptr, &window_action<&NativeWindow::minimize>},
    {"plugin:window|outer_position", nullptr, &window_point<&NativeWindow::outer_position>},
    {"plugin:window|outer_size", nullptr, &window_size<&NativeWindow::outer_size>},
    {"plugin:window|scale_factor", nullptr, &window_query<&NativeWindow::scale_factor>},
    {"plugin:window|set_enabled", nullptr, &window_set_enabled},
    {"plugin:window|set_focus", nullptr, &window_action<&NativeWindow::focus>},
    {"plugin:window|start_dragging", nullptr, &window_action<&NativeWindow::start_dragging>},
    {"plugin:window|title", nullptr, &window_query<&NativeWindow::title>},
    {"plugin:window|unminimize", nullptr, &window_action<&NativeWindow::unminimize>},
});

}  // namespace

// Runs after App::route has checked the capability, so a name that is not found here was allowed
// but has no row. The first matching row decides, so names in the table must be unique.
void App::handle_module(const std::string& caller, const std::string& command, const json& args,
                        const std::shared_ptr<Reply>& reply) {
    const auto it = std::find_if(kModuleCommands.begin(), kModuleCommands.end(),
                                 [&](const ModuleCommand& c) { return c.name == command; });
    if (it == kModuleCommands.end()) {
        return reply->reject(not_supported(command));
    }
    // The label starts empty and is filled in below for window commands; the others must not read
    // it.
    ModuleCall call{*this, caller, command, args, reply, {}};
    if (it->run != nullptr) {
        return it->run(call);
    }
    // A window command acts on the window that the page names, which may be another than its own;
    // `caller` is not used as a default.
    auto label = arg<std::string>(call, "label");
    if (!label.ok()) {
        return reply->reject(label.error());
    }
    NativeWindow* target = window(*label);
    // The window may have closed since the page learned its label, so this is an ordinary answer.
    // The pointer is looked up anew for each call and not kept.
    if (target == nullptr) {
        return reply->reject(fmt::format("window {} not found", *label));
    }
    // Set before the function runs, because window_close reads it, and after the lookup and its
    // error text, which still need the value moved away here.
    call.label = std::move(label).value();
    it->on_window(call, *target);
}

}  // namespace mirvak::shell
