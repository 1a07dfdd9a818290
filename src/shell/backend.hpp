#pragma once
// The platform half of the shell: everything the portable core (shell::App)
// asks of a windowing system. Each system has one implementation (gtk/,
// win32/); the core's tests use a fake. Nothing here names a toolkit type.
//
// Threads: every call into the back end is made on the main thread, and every
// call the back end makes into the core (WindowHost, completion callbacks) is
// made there too, except where a comment says otherwise.
//
// Besides the classes below, a back end defines the single-instance guard
// (SingleInstance::acquire and a subclass with listen(), single_instance.hpp)
// and write_file_atomically (store.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/tray.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

// Dialog texts come from pages; laying out megabytes of text stalls the main
// loop for many seconds. In UTF-16 units, a cut text ends in "…".
inline constexpr std::size_t kDialogTitleUnits = 256;
inline constexpr std::size_t kDialogTextUnits = 4096;

// The way back to the page for one message it sent.
// The core calls send() exactly once per channel, from any thread, with the
// JSON text of the answer; it may destroy the channel on any thread right
// after. The back end hands the text to the page on the main thread exactly
// once, and releases its native handle only after that hand-over, never
// before and never twice; a page that is gone by then gets nothing. A channel
// destroyed unsent only releases its handle.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void send(std::string text) = 0;
};

// A message a page posted through the bridge.
struct PostedMessage {
    std::string text;    // the posted JSON value as text ({cmd, args})
    std::string source;  // address of the document that posted it, as the web view saw it
    std::unique_ptr<ReplyChannel> reply;
};

// Physical pixels of the screen.
struct PixelPoint {
    int x = 0;
    int y = 0;
};
struct PixelSize {
    int width = 0;
    int height = 0;
};

// The core's side of the page windows; the back end reports through it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void page_message(const std::string& label, PostedMessage message) = 0;
    // Whether the top document of the window may go to the address; asked
    // before every navigation (not for new-window requests).
    virtual bool navigation_allowed(const std::string& label, std::string_view address) = 0;
    // The page asked for a new window (window.open, a link with a target):
    // nothing opens in the program; the core may hand the address to the system.
    virtual void new_window_requested(const std::string& label, std::string_view address) = 0;
    // A new document was committed: the old page and its handlers are gone.
    virtual void document_changed(const std::string& label) = 0;
    // The user or the system asked to close the window; nothing closes until
    // the core calls destroy().
    virtual void close_requested(const std::string& label) = 0;
    // The native window is gone (destroy(), the page closing itself, or its
    // owner going). Reported once; the core destroys the NativeWindow object
    // later, never inside this call.
    virtual void destroyed(const std::string& label) = 0;
};

// One top-level window holding one web view. Sizes and positions are
// physical pixels.
class NativeWindow {
public:
    // Destroys the native window when it still exists, without reporting it.
    virtual ~NativeWindow() = default;

    virtual void show() = 0;
    virtual void hide() = 0;
    // Shows, raises and gives keyboard focus.
    virtual void focus() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    // A disabled window takes no input.
    virtual void set_enabled(bool enabled) = 0;
    virtual bool is_enabled() const = 0;
    virtual bool is_visible() const = 0;
    virtual std::string title() const = 0;
    // Physical pixels per logical pixel.
    virtual double scale_factor() const = 0;
    // The client area's top-left corner on the screen and its size.
    virtual PixelPoint inner_position() const = 0;
    virtual PixelSize inner_size() const = 0;
    // The same with the frame the system draws around it (none for frameless windows).
    virtual PixelPoint outer_position() const = 0;
    virtual PixelSize outer_size() const = 0;
    // Moves the window with the pointer while its primary button is down; asked
    // by a press inside the page's drag region.
    virtual void start_dragging() = 0;
    // Destroys the native window now; destroyed() follows.
    virtual void destroy() = 0;
    // Runs the page's event handler `handler` with the JSON text `message`
    // ({event, id, payload}); nothing when the page has no such handler.
    virtual void fire(std::uint64_t handler, const std::string& message) = 0;
};

// What a window is made of. Sizes and positions in `config` are logical
// pixels; `config.url` is the path, `address` the whole address to load.
struct WindowSpec {
    WindowConfig config;
    std::string address;
    // Runs at document start in the top frame of every document, before the page's scripts.
    std::string bridge_script;
    // The open window named by config.parent: owned by it, goes with it. Null for none.
    NativeWindow* owner = nullptr;
    const WindowIcon* icon = nullptr;
};

struct WebProfile {
    // Per-user folder of the web views' persistent data (cookies, local
    // storage, cache); exists already.
    std::filesystem::path folder;
    // Lets WebDriver drive the web views (test builds only).
    bool automation = false;
    // The program as it presents itself to an automation session.
    std::string name;
    SemanticVersion version;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialogSpec {
    std::string title;
    bool directory = false;  // pick folders instead of files
    bool multiple = false;
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

// The system's tray icon as the program names it.
struct TrayIdentity {
    std::string title;
    std::string identifier;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The web views' profile and the core that hears about windows; once, before the first window.
    virtual Result<void, std::string> start(const WebProfile& profile, WindowHost& host) = 0;

    // The script that, placed first inside the bridge's function, defines
    // `function post(message)` returning a promise of the reply text, or
    // returns when this document has no channel to the program. It may call
    // the bridge's `fire(handler, message)` for events it receives itself.
    virtual std::string bridge_transport() const = 0;

    // The main loop: runs `first_turn` before anything else that waits, then
    // everything posted, until quit(). quit() when the loop does not run is nothing.
    virtual void run(std::function<void()> first_turn) = 0;
    virtual void quit() = 0;
    // Queues `fn` to run on the main thread in the order of posting. Any
    // thread; never runs `fn` before returning, not even on the main thread.
    // Work posted after the loop ended may never run.
    virtual void on_main_thread(std::function<void()> fn) = 0;

    // A new window on spec.address, with its web view, loading at once; shown
    // (and focused, when config.focus) when config.visible.
    virtual Result<std::unique_ptr<NativeWindow>, std::string> create_window(
        const WindowSpec& spec) = 0;

    // The tray icon with its menu until the back end ends; the menu's and icon's callbacks run on
    // the main thread.
    virtual Result<void, std::string> create_tray(app::TraySpec spec,
                                                  const TrayIdentity& identity) = 0;

    // Dialogs: `done` runs once, on the main thread, when the dialog closes. A
    // dialog that goes without closing (with its owner) drops `done` unrun.
    // Modal to the owner (null: none); the chosen paths, or nothing when cancelled.
    virtual void open_file_dialog(
        NativeWindow* owner, FileDialogSpec spec,
        std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // A message with one OK button; `done` runs once, on the main thread, when it closes.
    // The core shortens titles and texts to kDialogTitleUnits and kDialogTextUnits.
    virtual void message_dialog(NativeWindow* owner, MessageKind kind,
                                std::optional<std::string> title, std::string message,
                                std::function<void()> done) = 0;
    // An error box owned by no window that does not stop the loop; `closed`
    // runs once, on the main thread, however it was closed.
    virtual void error_box(std::string title, std::string message,
                           std::function<void()> closed) = 0;

    // A failure that ends the program at start-up, shown the way the process
    // entry shows its own (platform/failure_box.hpp); returns once the user
    // has seen it.
    virtual void failure_box(std::string_view title, std::string_view message) = 0;

    // Opens the address in the system's default handler; fails with a text.
    // The core has checked it is a link it may open.
    virtual Result<void, std::string> open_link(std::string_view address) = 0;
};

// This system's back end; fails with a text when its windowing system cannot
// start (no display).
Result<std::unique_ptr<Backend>, std::string> open_backend();

}  // namespace mirvak::shell
