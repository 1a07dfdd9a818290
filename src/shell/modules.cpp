// The shell's module commands ("plugin:<module>|<command>") that the pages
// use. Commands the capability allows but no page calls answer "not supported".

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/app.hpp"
#include "shell/reply.hpp"

namespace mirvak::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::modules";

std::string not_supported(std::string_view command) {
    return fmt::format("Command {} is not supported by this shell", command);
}

// A required argument of the given JSON type, or the text to reject with.
template <class T>
Result<T, std::string> arg(const json& args, std::string_view command, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        return fail(fmt::format("invalid args `{}` for command `{}`: missing required key {}", key,
                                command, key));
    }
    try {
        return it->get<T>();
    } catch (const json::exception& e) {
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, e.what()));
    }
}

// {kind: "Any"} or {kind: "Window", label}: nothing for any, else the label.
Result<std::optional<std::string>, std::string> read_target(const json& target) {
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

WindowConfig window_options(const json& o, std::string_view command,
                            Result<void, std::string>& error) {
    WindowConfig config;
    auto label = arg<std::string>(o, command, "label");
    if (!label.ok()) {
        error = fail(label.error());
        return config;
    }
    config.label = *label;
    config.url = o.value("url", "/");
    config.title = o.value("title", "");
    config.width = o.value("width", 800.0);
    config.height = o.value("height", 600.0);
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
    if (o.contains("parent") && o["parent"].is_string()) {
        config.parent = o["parent"].get<std::string>();
    }
    return config;
}

}  // namespace

void App::handle_module(const std::string& caller, const std::string& command, const json& args,
                        const std::shared_ptr<Reply>& reply) {
    const std::string_view rest = std::string_view(command).substr(7);  // after "plugin:"
    const auto bar = rest.find('|');
    const std::string_view module = rest.substr(0, bar);
    const std::string_view name = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    const auto& context = context_;

    if (module == "app") {
        if (name == "name")
            return reply->resolve(context.package.name);
        if (name == "version")
            return reply->resolve(context.config.version);
        if (name == "identifier")
            return reply->resolve(context.config.identifier);
    } else if (module == "event") {
        auto event = arg<std::string>(args, command, "event");
        if (!event.ok())
            return reply->reject(event.error());
        if (name == "listen") {
            auto handler = arg<std::uint64_t>(args, command, "handler");
            if (!handler.ok())
                return reply->reject(handler.error());
            auto target = read_target(args.value("target", json{{"kind", "Any"}}));
            if (!target.ok())
                return reply->reject(target.error());
            return reply->resolve(events_.listen(*event, caller, *handler, *target));
        }
        if (name == "unlisten") {
            auto id = arg<std::uint64_t>(args, command, "eventId");
            if (!id.ok())
                return reply->reject(id.error());
            events_.unlisten(*id);
            return reply->resolve(nullptr);
        }
        if (name == "emit") {
            emit(*event, args.value("payload", json()));
            return reply->resolve(nullptr);
        }
        if (name == "emit_to") {
            auto target = read_target(args.value("target", json()));
            if (!target.ok())
                return reply->reject(target.error());
            emit(*event, args.value("payload", json()), *target);
            return reply->resolve(nullptr);
        }
    } else if (module == "window") {
        return window_command(name, args, reply);
    } else if (module == "webview" && name == "create_webview_window") {
        Result<void, std::string> error;
        WindowConfig config = window_options(args.value("options", json::object()), command, error);
        if (!error.ok())
            return reply->reject(error.error());
        auto created = create_window(config);
        if (!created.ok())
            return reply->reject(created.error());
        return reply->resolve(nullptr);
    } else if (module == "store") {
        return store_command(name, args, reply);
    } else if (module == "dialog") {
        if (name == "open")
            return dialog_open(caller, args, reply);
        if (name == "message")
            return dialog_message(caller, args, reply);
    } else if (module == "shell" && name == "open") {
        auto path = arg<std::string>(args, command, "path");
        if (!path.ok())
            return reply->reject(path.error());
        auto opened = open_link(*path);
        if (!opened.ok())
            return reply->reject(opened.error());
        return reply->resolve(nullptr);
    }
    reply->reject(not_supported(command));
}

void App::window_command(std::string_view name, const json& args,
                         const std::shared_ptr<Reply>& reply) {
    const std::string command = "plugin:window|" + std::string(name);
    auto label = arg<std::string>(args, command, "label");
    if (!label.ok())
        return reply->reject(label.error());
    NativeWindow* target = window(*label);
    if (target == nullptr) {
        return reply->reject(fmt::format("window {} not found", *label));
    }
    if (name == "hide") {
        target->hide();
    } else if (name == "close") {
        request_close(*label);
    } else if (name == "destroy") {
        target->destroy();
    } else if (name == "set_focus") {
        target->focus();
    } else if (name == "unminimize") {
        target->unminimize();
    } else if (name == "minimize") {
        target->minimize();
    } else if (name == "set_enabled") {
        auto value = arg<bool>(args, command, "value");
        if (!value.ok())
            return reply->reject(value.error());
        target->set_enabled(*value);
    } else if (name == "is_enabled") {
        return reply->resolve(target->is_enabled());
    } else if (name == "is_visible") {
        return reply->resolve(target->is_visible());
    } else if (name == "title") {
        return reply->resolve(target->title());
    } else if (name == "scale_factor") {
        return reply->resolve(target->scale_factor());
    } else if (name == "inner_position") {
        const PixelPoint p = target->inner_position();
        return reply->resolve({{"x", p.x}, {"y", p.y}});
    } else if (name == "inner_size") {
        const PixelSize size = target->inner_size();
        return reply->resolve({{"width", size.width}, {"height", size.height}});
    } else if (name == "outer_position") {
        const PixelPoint p = target->outer_position();
        return reply->resolve({{"x", p.x}, {"y", p.y}});
    } else if (name == "outer_size") {
        const PixelSize size = target->outer_size();
        return reply->resolve({{"width", size.width}, {"height", size.height}});
    } else if (name == "start_dragging") {
        target->start_dragging();
    } else {
        return reply->reject(not_supported(command));
    }
    reply->resolve(nullptr);
}

void App::store_command(std::string_view name, const json& args,
                        const std::shared_ptr<Reply>& reply) {
    const std::string command = "plugin:store|" + std::string(name);
    StoreRegistry& stores = *stores_;
    auto answer = [&](auto result) {
        if (!result.ok())
            return reply->reject(result.error());
        if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
            reply->resolve(nullptr);
        } else {
            reply->resolve(json(std::move(result).value()));
        }
    };
    if (name == "load" || name == "get_store") {
        auto path = arg<std::string>(args, command, "path");
        if (!path.ok())
            return reply->reject(path.error());
        if (name == "get_store") {
            auto rid = stores.find(*path);
            return reply->resolve(rid ? json(*rid) : json());
        }
        return answer(stores.load(*path));
    }
    auto rid = arg<std::uint64_t>(args, command, "rid");
    if (!rid.ok())
        return reply->reject(rid.error());
    if (name == "entries")
        return answer(stores.entries(*rid));
    if (name == "keys")
        return answer(stores.keys(*rid));
    if (name == "values")
        return answer(stores.values(*rid));
    if (name == "length")
        return answer(stores.length(*rid));
    if (name == "clear" || name == "reset")
        return answer(stores.clear(*rid));
    if (name == "reload")
        return answer(stores.reload(*rid));
    if (name == "save")
        return answer(stores.save(*rid));
    auto key = arg<std::string>(args, command, "key");
    if (!key.ok())
        return reply->reject(key.error());
    if (name == "get")
        return answer(stores.get(*rid, *key));
    if (name == "has")
        return answer(stores.has(*rid, *key));
    if (name == "delete")
        return answer(stores.remove(*rid, *key));
    if (name == "set") {
        if (!args.contains("value")) {
            return reply->reject(fmt::format(
                "invalid args `value` for command `{}`: missing required key value", command));
        }
        return answer(stores.set(*rid, *key, args["value"]));
    }
    reply->reject(not_supported(command));
}

void App::dialog_open(const std::string& caller, const json& args, std::shared_ptr<Reply> reply) {
    const json options = args.value("options", json::object());
    FileDialogSpec spec;
    spec.directory = options.value("directory", false);
    spec.multiple = options.value("multiple", false);
    spec.title = options.value("title", spec.directory ? "Open folder" : "Open file");
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& f : options["filters"]) {
            FileFilter filter;
            filter.name = f.value("name", "");
            for (const auto& extension : f.value("extensions", json::array())) {
                if (extension.is_string()) {
                    filter.extensions.push_back(extension.get<std::string>());
                }
            }
            spec.filters.push_back(std::move(filter));
        }
    }
    const bool multiple = spec.multiple;
    backend_->open_file_dialog(
        window(caller), std::move(spec),
        [reply = std::move(reply), multiple](std::optional<std::vector<std::string>> chosen) {
            json result;  // null: cancelled
            if (chosen && multiple) {
                result = *chosen;
            } else if (chosen && !chosen->empty()) {
                result = chosen->front();
            }
            reply->resolve(std::move(result));
        });
}

void App::dialog_message(const std::string& caller, const json& args,
                         std::shared_ptr<Reply> reply) {
    auto message = arg<std::string>(args, "plugin:dialog|message", "message");
    if (!message.ok())
        return reply->reject(message.error());
    const std::string kind = args.value("kind", "info");
    std::optional<std::string> title;
    if (args.contains("title") && args["title"].is_string()) {
        title = args["title"].get<std::string>();
    }
    backend_->message_dialog(window(caller),
                             kind == "error"     ? MessageKind::Error
                             : kind == "warning" ? MessageKind::Warning
                                                 : MessageKind::Info,
                             std::move(title), std::move(*message),
                             [reply = std::move(reply)] { reply->resolve(nullptr); });
    log::debug(kTarget, "dialog: message shown");
}

}  // namespace mirvak::shell
