/*
 * Builds a WebView2 view in three asynchronous steps: an environment, then a controller, then the
 * bridge script, and only after that does it navigate to the first address. The steps share one
 * State object, which the WebView owns and which callbacks and pending replies reach through weak
 * pointers, so anything arriving late finds it gone or closed and does nothing. Page messages go
 * out through the event functions with a reply channel attached; replies and events come back as
 * JSON through one posting function. A document counter ties each reply to the page that asked,
 * and closing removes the handlers before it shuts the controller.
 */
#include "shell/win32/webview2/web_view.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "platform/windows/wide.hpp"
#include "shell/win32/webview2/objects.hpp"
#include "shell/win32/webview2/slots.hpp"

namespace mirvak::shell::webview2 {

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::webview2";

using platform::windows::to_utf8_lossy;
using platform::windows::to_wide;

// Placed first in the bridge: `post` sends one command and resolves with the
// reply's text; events come as messages too. Each document numbers its own
// messages, and replies meant for an earlier document never reach a later one.
constexpr std::string_view kTransport = R"JS(
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.__MIRVAK_IPC__) {
    return;
  }
  const pending = new Map();
  let nextMessage = 1;
  function post(message) {
    return new Promise((resolve) => {
      const id = nextMessage++;
      pending.set(id, resolve);
      webview.postMessage({ id, cmd: message.cmd, args: message.args });
    });
  }
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (typeof data.reply === "number") {
      const resolve = pending.get(data.reply);
      pending.delete(data.reply);
      if (resolve) resolve(data.text);
    } else if (typeof data.fire === "number") {
      fire(data.fire, data.message);
    }
  });
)JS";

// HRESULT is signed, so the cast to unsigned comes before the hex formatting; E_FAIL comes out as
// 0x80004005 and not as a negative number.
std::string hresult_text(HRESULT result) {
    return fmt::format("0x{:08X}", static_cast<unsigned long>(result));
}

}  // namespace

// Takes over a string the runtime allocated with the COM task allocator: the caller must not use
// or free the pointer afterwards. Null, which is what a getter that failed leaves behind, gives an
// empty string.
std::wstring take_string(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    // The copy has to come before the free, since it reads the runtime's buffer.
    std::wstring copy(text);
    CoTaskMemFree(text);
    return copy;
}

// The WebView holds the lasting reference. Callbacks and reply channels keep weak pointers and
// lock them for the length of one call, so a callback that destroys the WebView still has a valid
// State until it returns.
struct WebView::State : std::enable_shared_from_this<State> {
    HWND parent = nullptr;
    // Kept whole because the profile, the bridge script and the address are needed at different,
    // later steps of creation.
    WebViewSpec spec;
    WebViewEvents events;
    Ref<ICoreWebView2Environment> environment;
    Ref<ICoreWebView2Controller> controller;
    Ref<ICoreWebView2> view;
    std::vector<EventRegistrationToken> tokens;  // in the order of the add_ calls below
    // Counts documents: a reply carries the one its message came from.
    std::uint64_t document = 0;
    // The last visibility asked for; on_controller applies it when the request came before there
    // was a controller.
    bool visible = true;
    // Set once by close() and never cleared. Each callback that can arrive late checks it before
    // it touches the view or calls an event function.
    bool closed = false;

    // The reason is logged first because the call below moves it away. The failed event may be
    // left unset; then the log line is the only report.
    void fail(std::string reason) {
        log::error(kTarget, "web view: {}", reason);
        if (events.failed) {
            events.failed(std::move(reason));
        }
    }

    // Sizes the view to the parent's client area as it is now. Before the controller exists this
    // does nothing, and no size has to be stored: on_controller calls it again and reads the
    // current rectangle then.
    void place() {
        if (!controller) {
            return;
        }
        RECT client{};
        GetClientRect(parent, &client);
        controller->vtbl->put_Bounds(controller.get(), client);
    }

    // The single way out to the page, used for replies and events alike. Without a view, or after
    // close(), the text is dropped silently.
    void post_json(const std::string& json) {
        if (view && !closed) {
            view->vtbl->PostWebMessageAsJson(view.get(), to_wide(json).c_str());
        }
    }

    // Second step of creation, run by the runtime once the environment is ready or has failed. It
    // may come after close(), and then must not start a controller.
    void on_environment(HRESULT result, ICoreWebView2Environment* created) {
        if (closed) {
            return;
        }
        if (FAILED(result) || created == nullptr) {
            fail("the runtime could not create an environment: " + hresult_text(result));
            return;
        }
        // The callback is only lent the pointer for the length of the call, while the controller
        // is made later, so the state keeps its own reference.
        environment = Ref<ICoreWebView2Environment>::share(created);
        // A strong pointer here would let a creation still under way keep the state alive after
        // its WebView is gone.
        std::weak_ptr<State> weak = weak_from_this();
        auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [weak](HRESULT code, ICoreWebView2Controller* made) {
                if (auto self = weak.lock()) {
                    self->on_controller(code, made);
                }
                return S_OK;
            });
        const HRESULT started = environment->vtbl->CreateCoreWebView2Controller(
            environment.get(), parent, handler.get());
        // Two failures are possible: the request is refused at once, which is seen here, or it is
        // accepted and fails later, which on_controller sees.
        if (FAILED(started)) {
            fail("the runtime could not start a web view: " + hresult_text(started));
        }
    }

    // Last step of creation. The settings and handlers are in place before the first Navigate, so
    // the first page already runs under them and its own navigation passes the navigation check.
    void on_controller(HRESULT result, ICoreWebView2Controller* made) {
        if (closed) {
            // After close() nobody would own this controller, so it is shut here instead of being
            // stored.
            if (made != nullptr) {
                made->vtbl->Close(made);
            }
            return;
        }
        if (FAILED(result) || made == nullptr) {
            fail("the runtime could not create a web view: " + hresult_text(result));
            return;
        }
        controller = Ref<ICoreWebView2Controller>::share(made);
        if (FAILED(controller->vtbl->get_CoreWebView2(controller.get(), view.put())) || !view) {
            fail("the web view has no content");
            return;
        }
        // The background colour belongs to a later controller interface that an older runtime may
        // lack. Then the query gives null and the page keeps its opaque background, which is worth
        // a warning but not a failure. The first field of the colour is alpha, and zero means
        // fully see-through.
        if (spec.transparent) {
            // Where the page paints nothing the window shows what lies behind it.
            auto colours = Ref<ICoreWebView2Controller2>::adopt(
                query<ICoreWebView2Controller2>(controller.get()));
            if (colours) {
                colours->vtbl->put_DefaultBackgroundColor(colours.get(),
                                                          COREWEBVIEW2_COLOR{0, 0, 0, 0});
            } else {
                log::warn(kTarget, "web view: the runtime cannot make the background transparent");
            }
        }
        configure();
        subscribe();
        place();
        controller->vtbl->put_IsVisible(controller.get(), visible ? TRUE : FALSE);

        // From here on the only work left is in the callback: Navigate is called there once the
        // runtime has accepted the bridge script.
        std::weak_ptr<State> weak = weak_from_this();
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [weak](HRESULT code, LPCWSTR) {
                // The window can close while the script is being registered; after close() the
                // view pointer is empty, so this check must come before its use below.
                auto self = weak.lock();
                if (!self || self->closed) {
                    return S_OK;
                }
                if (FAILED(code)) {
                    self->fail("the bridge script was refused: " + hresult_text(code));
                    return S_OK;
                }
                // Only now: the first document must already get the bridge.
                self->view->vtbl->Navigate(self->view.get(), to_wide(self->spec.address).c_str());
                return S_OK;
            });
        view->vtbl->AddScriptToExecuteOnDocumentCreated(
            view.get(), to_wide(spec.bridge_script).c_str(), added.get());
    }

    // Must run before Navigate, because changed settings take hold with the next navigation. If
    // the settings cannot be read, the runtime's defaults stay and creation goes on.
    void configure() {
        Ref<ICoreWebView2Settings> settings;
        if (FAILED(view->vtbl->get_Settings(view.get(), settings.put())) || !settings) {
            return;
        }
        settings->vtbl->put_IsScriptEnabled(settings.get(), TRUE);
        // The bridge depends on this: without web messages the page's postMessage calls would not
        // reach on_message.
        settings->vtbl->put_IsWebMessageEnabled(settings.get(), TRUE);
        settings->vtbl->put_AreDevToolsEnabled(settings.get(), spec.dev_tools ? TRUE : FALSE);
        settings->vtbl->put_IsStatusBarEnabled(settings.get(), FALSE);
        // The page gets no direct access to native objects; it talks to the program by messages.
        settings->vtbl->put_AreHostObjectsAllowed(settings.get(), FALSE);
        settings->vtbl->put_IsZoomControlEnabled(settings.get(), FALSE);
    }

    void subscribe();
    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

    // Runs its work once; later calls return at the first check. It works at any stage of
    // creation, since each part is touched only if it was made.
    void close() {
        if (closed) {
            return;
        }
        // Set before anything is torn down, so that a handler called during the steps below
        // already sees a closed state.
        closed = true;
        if (view) {
            // Same order as in subscribe().
            auto* v = view->vtbl;
            const std::vector<HRESULT(STDMETHODCALLTYPE*)(ICoreWebView2*, EventRegistrationToken)>
                removers = {v->remove_WebMessageReceived,   v->remove_NavigationStarting,
                            v->remove_NewWindowRequested,   v->remove_ContentLoading,
                            v->remove_WindowCloseRequested, v->remove_ProcessFailed};
            // Each token is matched to its remover by position, so a handler added in subscribe()
            // needs its remover at the same place in this list. When subscribe() never ran, there
            // are no tokens and the loop does nothing.
            for (std::size_t i = 0; i < tokens.size() && i < removers.size(); ++i) {
                removers[i](view.get(), tokens[i]);
            }
        }
        if (controller) {
            // Releasing the references alone does not end the view in an orderly way; Close comes
            // first, while the controller is still held.
            controller->vtbl->Close(controller.get());
        }
        view.reset();
        controller.reset();
        environment.reset();
    }
};

namespace {

// The way back for one page message: its id and its document.
class Channel final : public ReplyChannel {
public:
    // The document number is the one current when the message arrived. The weak pointer lets a
    // reply outlive its window without keeping the window's state alive.
    Channel(std::weak_ptr<WebView::State> state, std::uint64_t document, nlohmann::json id,
            std::function<void(std::function<void()>)> post_to_main)
        : state_(std::move(state)),
          document_(document),
          id_(std::move(id)),
          post_(std::move(post_to_main)) {}

    // May be called from any thread: it touches no view itself but posts the work to the main
    // thread. All it needs is copied into the posted function, so the channel may be destroyed
    // before that runs.
    void send(std::string text) override {
        post_([state = state_, document = document_, id = id_, text = std::move(text)] {
            auto self = state.lock();
            // Compared on the main thread, where the counter changes. A message that came in
            // document 1 and is answered after a navigation finds 1 against 2, and the reply is
            // dropped; otherwise it could resolve a promise of the new page that has the same id.
            if (!self || self->document != document) {
                return;  // window gone or page replaced: nobody waits for it
            }
            // For id 7 and text "ok" the page gets {"reply":7,"text":"ok"}. With the replace
            // handler, bytes that are not valid UTF-8 become replacement characters; the default
            // handler would throw.
            self->post_json(nlohmann::json{{"reply", id}, {"text", text}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
    }

private:
    std::weak_ptr<WebView::State> state_;
    std::uint64_t document_;
    nlohmann::json id_;  // echoed as the page sent it
    std::function<void(std::function<void()>)> post_;
};

// Registers `function` as the handler of one of the web view's events.
template <class Handler, class Adder, class Function>
void add(ICoreWebView2* view, Adder adder, Function function,
         std::vector<EventRegistrationToken>& tokens) {
    // The adder names a slot of the interface's function table, so one template serves all the
    // events. The token goes to the end of the list, which makes the order of the add calls the
    // order close() relies on.
    auto handler = make_handler<Handler>(std::move(function));
    EventRegistrationToken token{};
    (view->vtbl->*adder)(view, handler.get(), &token);
    tokens.push_back(token);
}

}  // namespace

// Called once per state, after the view exists and before the first navigation. Adding, removing
// or moving a handler here means the same change in the list in close().
void WebView::State::subscribe() {
    // The view keeps its handlers and the state keeps the view, so a strong pointer in a handler
    // would close a circle of references.
    std::weak_ptr<State> weak = weak_from_this();
    ICoreWebView2* v = view.get();
    add<ICoreWebView2WebMessageReceivedEventHandler>(
        v, &ICoreWebView2Vtbl::add_WebMessageReceived,
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto self = weak.lock(); self && !self->closed) {
                self->on_message(args);
            }
            return S_OK;
        },
        tokens);
    add<ICoreWebView2NavigationStartingEventHandler>(
        v, &ICoreWebView2Vtbl::add_NavigationStarting,
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            if (!self || self->closed) {
                return S_OK;
            }
            LPWSTR raw = nullptr;
            args->vtbl->get_Uri(args, &raw);
            const std::string address = to_utf8_lossy(take_string(raw));
            // The first address passes through here too, so the check must allow it or the window
            // stays without a page. The check is called without testing that it is set, so whoever
            // fills the events must supply it.
            if (!self->events.navigation_allowed(address)) {
                log::warn(kTarget, "web view: navigation to {} refused", address);
                args->vtbl->put_Cancel(args, TRUE);
            }
            return S_OK;
        },
        tokens);
    add<ICoreWebView2NewWindowRequestedEventHandler>(
        v, &ICoreWebView2Vtbl::add_NewWindowRequested,
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Nothing opens inside the program; the core decides about the address.
            args->vtbl->put_Handled(args, TRUE);
            // The request is marked as handled before this check, so one that arrives after
            // close() opens no window either.
            auto self = weak.lock();
            if (!self || self->closed) {
                return S_OK;
            }
            LPWSTR raw = nullptr;
            args->vtbl->get_Uri(args, &raw);
            self->events.new_window(to_utf8_lossy(take_string(raw)));
            return S_OK;
        },
        tokens);
    add<ICoreWebView2ContentLoadingEventHandler>(
        v, &ICoreWebView2Vtbl::add_ContentLoading,
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            if (auto self = weak.lock(); self && !self->closed) {
                // The runtime raises this event before the new document's scripts run, so the
                // page's first message already carries the new number. The counter moves before
                // the core is told, so that replies sent from inside document_changed to the old
                // page are already stale.
                ++self->document;
                self->events.document_changed();
            }
            return S_OK;
        },
        tokens);
    add<ICoreWebView2WindowCloseRequestedEventHandler>(
        v, &ICoreWebView2Vtbl::add_WindowCloseRequested,
        [weak](ICoreWebView2*, IUnknown*) {
            // page_closed is optional. It may destroy the window and with it the WebView; the
            // locked pointer keeps the state alive until the call returns.
            if (auto self = weak.lock(); self && !self->closed && self->events.page_closed) {
                self->events.page_closed();
            }
            return S_OK;
        },
        tokens);
    add<ICoreWebView2ProcessFailedEventHandler>(
        v, &ICoreWebView2Vtbl::add_ProcessFailed,
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto self = weak.lock();
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            // If the kind cannot be read, nothing is done, as the zero value would otherwise pass
            // for a real kind.
            if (self && !self->closed &&
                SUCCEEDED(args->vtbl->get_ProcessFailedKind(args, &kind))) {
                self->on_process_failed(kind);
            }
            return S_OK;
        },
        tokens);
}

// The three page failures end in a reload; other kinds are only logged and return before it.
void WebView::State::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            // The page is gone with its process: its replies and listeners go too.
            ++document;
            // The reload raises the content event and counts once more, so the number may go from
            // 3 to 5. That does no harm, as numbers are only compared for equality.
            events.document_changed();
            log::warn(kTarget, "web view: the page's process ended; reloading the page");
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            log::warn(kTarget, "web view: a frame's process ended; reloading the page");
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            log::warn(kTarget, "web view: the page does not respond; reloading it");
            break;
        default:
            log::warn(kTarget, "web view: a process of the runtime failed (kind {})", int(kind));
            return;
    }
    view->vtbl->Reload(view.get());
}

// Passes the whole envelope on as JSON text, not just its arguments; it is parsed here only to
// find the id for the reply.
void WebView::State::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    LPWSTR raw_json = nullptr;
    args->vtbl->get_Source(args, &raw_source);
    args->vtbl->get_WebMessageAsJson(args, &raw_json);
    PostedMessage message;
    message.source = to_utf8_lossy(take_string(raw_source));
    message.text = to_utf8_lossy(take_string(raw_json));
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // takes the same way out as a missing id. The contains test must come before the lookup,
    // because reading a missing key of a constant object is undefined.
    const auto parsed = nlohmann::json::parse(message.text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number()) {
        // Without an id there is no way back; only our bridge posts here.
        log::warn(kTarget, "web view: a message without an id from {} dropped", message.source);
        return;
    }
    // The id stays a JSON value so that the page gets back the same number, which is its key in
    // the map of pending promises.
    message.reply =
        std::make_unique<Channel>(weak_from_this(), document, parsed["id"], events.post_to_main);
    events.message(std::move(message));
}

WebViewEvents window_events(WindowHost& host, std::string label,
                            std::function<void(std::function<void()>)> post_to_main,
                            std::function<void()> page_closed) {
    WebViewEvents events;
    // The host is captured by reference and must outlive the web view; the label is copied, so
    // each event carries its window's name on its own.
    events.message = [&host, label](PostedMessage message) {
        host.page_message(label, std::move(message));
    };
    events.navigation_allowed = [&host, label](std::string_view address) {
        return host.navigation_allowed(label, address);
    };
    events.new_window = [&host, label](std::string_view address) {
        host.new_window_requested(label, address);
    };
    events.document_changed = [&host, label] { host.document_changed(label); };
    events.page_closed = std::move(page_closed);
    // A failure leaves the window in place. This line adds the label, which the state does not
    // know.
    events.failed = [label](std::string reason) {
        log::error(kTarget, "window {}: no web view: {}", label, reason);
    };
    events.post_to_main = std::move(post_to_main);
    return events;
}

// Returns at once with a WebView that may have no view yet, and never null; failures come later
// through the failed event.
std::unique_ptr<WebView> WebView::create(const Runtime& runtime, HWND parent, WebViewSpec spec,
                                         WebViewEvents events) {
    auto state = std::make_shared<State>();
    state->parent = parent;
    state->spec = std::move(spec);
    state->events = std::move(events);
    std::weak_ptr<State> weak = state;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](HRESULT code, ICoreWebView2Environment* environment) {
            if (auto self = weak.lock()) {
                self->on_environment(code, environment);
            }
            return S_OK;
        });
    // The profile is read from the state because the parameter has already been moved from.
    const HRESULT started = runtime.create_environment(state->spec.profile, handler.get());
    if (FAILED(started)) {
        // Reported later, as every other outcome of creation is.
        state->events.post_to_main([weak, started] {
            if (auto self = weak.lock()) {
                self->fail("the runtime could not start: " + hresult_text(started));
            }
        });
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<WebView>(new WebView(std::move(state)));
}

WebView::WebView(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Closes explicitly instead of relying on the last reference, since a callback further up the
// stack may still hold the state.
WebView::~WebView() {
    state_->close();
}

void WebView::resize() {
    state_->place();
}

void WebView::moved() {
    if (state_->controller) {
        state_->controller->vtbl->NotifyParentWindowPositionChanged(state_->controller.get());
    }
}

// The wish is stored first, so a call made during creation is not lost.
void WebView::set_visible(bool visible) {
    state_->visible = visible;
    if (state_->controller) {
        state_->controller->vtbl->put_IsVisible(state_->controller.get(), visible ? TRUE : FALSE);
    }
}

// Unlike visibility, focus is not remembered: a call before the controller exists has no effect.
void WebView::focus() {
    if (state_->controller) {
        state_->controller->vtbl->MoveFocus(state_->controller.get(),
                                            COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

// The text is parsed so that it goes in as a JSON value and not as a quoted string: handler 12
// with {"a":1} becomes {"fire":12,"message":{"a":1}}. Text that is not JSON is logged and dropped.
void WebView::fire(std::uint64_t handler, const std::string& message) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded()) {
        log::warn(kTarget, "web view: event for handler {} is not JSON", handler);
        return;
    }
    state_->post_json(nlohmann::json{{"fire", handler}, {"message", std::move(parsed)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The text has a bare return and calls a function named fire that it does not define, so the
// bridge must place it inside a function where fire is in scope.
std::string WebView::transport() {
    return std::string(kTransport);
}

}  // namespace mirvak::shell::webview2
