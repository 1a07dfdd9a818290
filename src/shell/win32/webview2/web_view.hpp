#pragma once
// The web view of one page window: a WebView2 environment and controller inside
// the window's client area, the bridge script at document start, and the page's
// messages with their replies and events. The page talks through
// chrome.webview.postMessage({id, cmd, args}); it gets {reply: id, text} for each
// message and {fire: handler, message} for each event (see transport()).
//
// Main thread only, except ReplyChannel::send. Creation is asynchronous: until
// the controller exists, resizes are remembered and events are dropped (no page
// can listen yet).

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/backend.hpp"
#include "shell/win32/webview2/runtime.hpp"

namespace mirvak::shell::webview2 {

struct WebViewSpec {
    std::filesystem::path profile;  // user data folder shared by all windows
    std::string address;            // first page
    std::string bridge_script;
    bool transparent = false;
    bool dev_tools = false;
};

struct WebViewEvents {
    std::function<void(PostedMessage)> message;
    std::function<bool(std::string_view address)> navigation_allowed;
    std::function<void(std::string_view address)> new_window;
    std::function<void()> document_changed;
    // The page closed itself (window.close()).
    std::function<void()> page_closed;
    // The runtime could not make the web view.
    std::function<void(std::string reason)> failed;
    // Runs a function on the main thread later; any thread.
    std::function<void(std::function<void()>)> post_to_main;
};

// The events of a page window's web view as the shell's core hears them.
WebViewEvents window_events(WindowHost& host, std::string label,
                            std::function<void(std::function<void()>)> post_to_main,
                            std::function<void()> page_closed);

class WebView {
public:
    // Starts making the web view in the parent's client area.
    static std::unique_ptr<WebView> create(const Runtime& runtime, HWND parent, WebViewSpec spec,
                                           WebViewEvents events);
    // Closes the web view; replies still on their way are dropped.
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The parent's client area changed size.
    void resize();
    // The parent moved (the runtime places its popups by it).
    void moved();
    void set_visible(bool visible);
    void focus();
    // Runs the page's event handler with the JSON text of the message.
    void fire(std::uint64_t handler, const std::string& message);

    // The bridge transport for this web view (Backend::bridge_transport).
    static std::string transport();

    struct State;  // shared with the replies on their way

private:
    explicit WebView(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace mirvak::shell::webview2
