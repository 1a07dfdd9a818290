// A stand-in WebView2 runtime for the tests under Wine, where no real runtime
// exists. It offers the entry points of both an installed runtime's client DLL
// and a loader DLL, and implements the interfaces the program's host calls. It
// runs no JavaScript: it loads each page from its address over HTTP, and the
// test that drives it (driver.hpp) posts page messages as if the bridge had sent
// them and hears everything the host does: scripts, bounds, background,
// settings, navigations and their outcome, messages posted to the page.
//
// Like the real runtime it calls back on the thread that created the
// environment, through that thread's message loop, never inside the call that
// started the work.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "platform/windows/wide.hpp"
#include "shell/win32/webview2/objects.hpp"
#include "shell/win32/webview2/slots.hpp"

namespace mirvak::stand_in {

using namespace shell::webview2;
using nlohmann::json;
using platform::windows::to_utf8_lossy;
using platform::windows::to_wide;

namespace {

// --- The creating thread's queue ------------------------------------------------

constexpr UINT kRunTask = WM_APP + 1;
// Null until the first call of start_environment, which creates it on the calling thread. Windows
// hands posted messages to the thread that owns the window, so this one handle decides where each
// queued task runs.
HWND queue_window = nullptr;

// Callable from any thread, since PostMessageW only queues. The closure moves to the heap because
// a message carries just two integers; queue_procedure takes the pointer back and owns it from
// then on. Tasks posted by one thread run in the order they were posted, once the owning thread
// pumps messages.
void run_later(std::function<void()> task) {
    PostMessageW(queue_window, kRunTask, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRunTask) {
        // Ownership is taken before the call, so the closure and what it captured are freed even
        // if the task throws.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(l));
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// --- Strings handed to the caller, who frees them with CoTaskMemFree -------------

LPWSTR allocated(const std::wstring& text) {
    // One more wchar_t makes room for the terminator: "ab" takes 3 * 2 = 6 bytes. An empty text
    // still gives a buffer of one terminator rather than null, so null means only that memory ran
    // out.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        wcscpy(copy, text.c_str());
    }
    return copy;
}

// --- Slots nobody implemented: reported, never silent -------------------------------

template <int Interface, int Slot>
HRESULT STDMETHODCALLTYPE unimplemented() {
    // Indexed by the Interface argument given to unimplemented_table: 0 for the environment up to
    // 4, which the event argument types share. The order here must match those numbers.
    static constexpr const char* kNames[] = {"Environment", "Controller", "CoreWebView2",
                                             "Settings", "EventArgs"};
    // Slot counts from the start of the table, the three IUnknown methods included, so 3 is the
    // first method of the interface itself.
    report({{"ev", "unimplemented"}, {"interface", kNames[Interface]}, {"slot", Slot}});
    return E_NOTIMPL;
}

// Treats the table as a plain array of pointers and gives each index its own instance of
// unimplemented, so the report can name the slot. The function takes no parameters whatever the
// slot's real signature is, which works where the caller clears the stack, as in the x64
// convention.
template <int Interface, class Vtbl, std::size_t... Slot>
void fill_unimplemented(Vtbl& table, std::index_sequence<Slot...>) {
    auto** slots = reinterpret_cast<void**>(&table);
    ((slots[Slot] = reinterpret_cast<void*>(&unimplemented<Interface, int(Slot)>)), ...);
}

// The starting point of the tables below: first each slot gets a reporting stub, then the
// supported methods are assigned over it. The IUnknown slots are stubs too at this stage, so a
// table must set `unknown` before an object uses it, or its references would not be counted.
template <int Interface, class Vtbl>
Vtbl unimplemented_table() {
    Vtbl table;
    fill_unimplemented<Interface>(table, std::make_index_sequence<slots::count<Vtbl>()>());
    return table;
}

// --- Event handlers that the host registers --------------------------------------

template <class Handler>
class HandlerList {
public:
    // The list holds a reference of its own until remove or its destructor gives it back. Tokens
    // come from a counter that starts at 1 and is not reset, so a removed handler's token is not
    // given to a later one.
    EventRegistrationToken add(Handler* handler) {
        add_ref(handler);
        handlers_.emplace_back(++next_, handler);
        return {next_};
    }
    // A token that is not in the list, such as one already removed, changes nothing.
    void remove(EventRegistrationToken token) {
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first == token.value) {
                release(it->second);
                handlers_.erase(it);
                return;
            }
        }
    }
    template <class... Args>
    void invoke(Args... args) {
        // Erasing from handlers_ during the loop would invalidate its iterators, so the loop walks
        // a copy. A handler added while an event is being raised is therefore first called for the
        // next event.
        auto copy = handlers_;  // a handler may remove itself
        for (auto& [token, handler] : copy) {
            handler->vtbl->Invoke(handler, args...);
        }
    }
    ~HandlerList() {
        for (auto& entry : handlers_) {
            release(entry.second);
        }
    }

private:
    std::int64_t next_ = 0;
    std::vector<std::pair<std::int64_t, Handler*>> handlers_;
};

// --- Event arguments ------------------------------------------------------------

// One object per event, reference counted like the runtime's own; `Own` is the
// event's own type, deleted with the last reference.
template <class I, class Own>
struct Args {
    // Must stay the first member: of() turns the interface pointer the host holds straight back
    // into the object.
    I self;
    // The first reference belongs to the code that raises the event, which drops it once the
    // handlers have returned. A handler that wants to keep the arguments adds its own.
    std::atomic<ULONG> refs{1};

    // Casts to Own before deleting, because there is no virtual destructor: deleting through Args
    // would skip the strings of the derived type.
    static ULONG STDMETHODCALLTYPE drop(I* object) {
        auto* own = static_cast<Own*>(of(object));
        const ULONG left = --own->refs;
        if (left == 0) {
            delete own;
        }
        return left;
    }

    static Args* of(I* object) { return reinterpret_cast<Args*>(object); }
    static HRESULT STDMETHODCALLTYPE query(I* object, REFIID iid, void** out) {
        // Only the interface itself and IUnknown are known; anything else gets a null pointer and
        // E_NOINTERFACE. Success counts as a new reference for the caller.
        if (iid == IID_IUnknown || iid == I::iid) {
            *out = object;
            ++of(object)->refs;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add(I* object) { return ++of(object)->refs; }
};

struct MessageArgs : Args<ICoreWebView2WebMessageReceivedEventArgs, MessageArgs> {
    // The address the message claims to come from, which deliver may set to something other than
    // the current page.
    std::wstring source;
    std::wstring json;
    // Built on first use and shared by all objects of the type; a function-local static is
    // initialised once even if threads race for it. The lambdas capture nothing, which is what
    // lets them become plain function pointers, and they find their object through the pointer
    // passed in.
    static const ICoreWebView2WebMessageReceivedEventArgsVtbl* table() {
        static const auto t = [] {
            auto v = unimplemented_table<4, ICoreWebView2WebMessageReceivedEventArgsVtbl>();
            v.unknown = {&query, &add, &drop};
            v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* o, LPWSTR* out) {
                *out = allocated(static_cast<MessageArgs*>(of(o))->source);
                return S_OK;
            };
            v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* o, LPWSTR* out) {
                *out = allocated(static_cast<MessageArgs*>(of(o))->json);
                return S_OK;
            };
            return v;
        }();
        return &t;
    }
};

struct NavigationArgs : Args<ICoreWebView2NavigationStartingEventArgs, NavigationArgs> {
    std::wstring uri;
    // Written by the host through put_Cancel while the handlers run and read by View::navigate
    // right after them, so a decision made later has no effect.
    BOOL cancel = FALSE;
    static const ICoreWebView2NavigationStartingEventArgsVtbl* table() {
        static const auto t = [] {
            auto v = unimplemented_table<4, ICoreWebView2NavigationStartingEventArgsVtbl>();
            v.unknown = {&query, &add, &drop};
            v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* o, LPWSTR* out) {
                *out = allocated(static_cast<NavigationArgs*>(of(o))->uri);
                return S_OK;
            };
            v.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* o, BOOL* out) {
                *out = static_cast<NavigationArgs*>(of(o))->cancel;
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* o, BOOL value) {
                static_cast<NavigationArgs*>(of(o))->cancel = value;
                return S_OK;
            };
            return v;
        }();
        return &t;
    }
};

struct NewWindowArgs : Args<ICoreWebView2NewWindowRequestedEventArgs, NewWindowArgs> {
    std::wstring uri;
    // Stays FALSE unless a handler calls put_Handled; request_new_window reports the final value
    // to the test.
    BOOL handled = FALSE;
    static const ICoreWebView2NewWindowRequestedEventArgsVtbl* table() {
        static const auto t = [] {
            auto v = unimplemented_table<4, ICoreWebView2NewWindowRequestedEventArgsVtbl>();
            v.unknown = {&query, &add, &drop};
            v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* o, LPWSTR* out) {
                *out = allocated(static_cast<NewWindowArgs*>(of(o))->uri);
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* o, BOOL value) {
                static_cast<NewWindowArgs*>(of(o))->handled = value;
                return S_OK;
            };
            v.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* o, BOOL* out) {
                *out = static_cast<NewWindowArgs*>(of(o))->handled;
                return S_OK;
            };
            return v;
        }();
        return &t;
    }
};

struct ProcessFailedArgs : Args<ICoreWebView2ProcessFailedEventArgs, ProcessFailedArgs> {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    static const ICoreWebView2ProcessFailedEventArgsVtbl* table() {
        static const auto t = [] {
            auto v = unimplemented_table<4, ICoreWebView2ProcessFailedEventArgsVtbl>();
            v.unknown = {&query, &add, &drop};
            v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* o,
                                         COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
                *out = static_cast<ProcessFailedArgs*>(of(o))->kind;
                return S_OK;
            };
            return v;
        }();
        return &t;
    }
};

// Creates the arguments with one reference, owned by the caller, and sets the table pointer,
// without which the first call by a handler would go nowhere. The caller ends with A::drop instead
// of delete, as a handler may still hold a reference.
template <class A>
A* new_args() {
    auto* args = new A();
    args->self.vtbl = A::table();
    return args;
}

// --- The web view: controller, content and settings of one window -----------------

struct View {
    // These three must stay first and in this order, with nothing between them. Each is one table
    // pointer, and the of() functions compute the start of the View from their sizes: with 8-byte
    // pointers content lies at offset 8 and settings at 16.
    ICoreWebView2Controller2 controller;
    ICoreWebView2 content;
    ICoreWebView2Settings settings;
    // One count for all three interfaces, so a host that keeps only the settings still keeps the
    // whole view alive. The first reference belongs to `views` and is given up in Close.
    std::atomic<ULONG> refs{1};

    int id = 0;
    HWND parent = nullptr;
    // Set once by Close and never cleared. Tasks already in the queue hold a reference and still
    // run afterwards; they test this flag so that a closed view starts or commits no navigation.
    bool closed = false;
    // The committed page: it changes in commit, not when a navigation starts, so during a load it
    // still names the previous page.
    std::wstring source = L"about:blank";
    // Number of the latest navigation that was not cancelled. A load compares its own number with
    // it to learn whether it has been overtaken.
    std::uint64_t navigations = 0;

    HandlerList<ICoreWebView2WebMessageReceivedEventHandler> messages;
    HandlerList<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    HandlerList<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    HandlerList<ICoreWebView2ContentLoadingEventHandler> content_loading;
    HandlerList<ICoreWebView2WindowCloseRequestedEventHandler> close_requested;
    HandlerList<ICoreWebView2ProcessFailedEventHandler> process_failed;

    // The controller is the first member, so its address is the view's address. Both overloads are
    // needed because the Controller2 table begins with the whole Controller table, and hosts use
    // the same object through either type.
    static View* of(ICoreWebView2Controller* c) { return reinterpret_cast<View*>(c); }
    static View* of(ICoreWebView2Controller2* c) { return reinterpret_cast<View*>(c); }
    static View* of(ICoreWebView2* c) {
        return reinterpret_cast<View*>(reinterpret_cast<char*>(c) - offsetof_content());
    }
    static View* of(ICoreWebView2Settings* s) {
        return reinterpret_cast<View*>(reinterpret_cast<char*>(s) - offsetof_settings());
    }
    static std::size_t offsetof_content() { return sizeof(ICoreWebView2Controller2); }
    static std::size_t offsetof_settings() {
        return sizeof(ICoreWebView2Controller2) + sizeof(ICoreWebView2);
    }

    ULONG add() { return ++refs; }
    ULONG drop() {
        const ULONG left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT query(REFIID iid, void** out) {
        // IUnknown gives the controller's address whichever of the three interfaces was asked,
        // since COM compares IUnknown pointers to tell whether two interfaces belong to one
        // object.
        if (iid == IID_IUnknown || iid == ICoreWebView2Controller::iid ||
            iid == ICoreWebView2Controller2::iid) {
            *out = &controller;
        } else if (iid == ICoreWebView2::iid) {
            *out = &content;
        } else if (iid == ICoreWebView2Settings::iid) {
            *out = &settings;
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add();
        return S_OK;
    }

    // Adds the view's id to a report, so the driver can tell windows apart and address commands to
    // the right one.
    void tell(json event) {
        event["view"] = id;
        report(event);
    }

    // A navigation of the top document: asked, then loaded over HTTP off this
    // thread, then committed back on it.
    void navigate(const std::wstring& uri, const char* cause) {
        // Runs on the creating thread. The handlers are called synchronously, so their answer is
        // complete when invoke returns.
        auto* args = new_args<NavigationArgs>();
        args->uri = uri;
        navigation_starting.invoke(&content, &args->self);
        // Read before the drop, which may delete the arguments.
        const bool cancelled = args->cancel != FALSE;
        NavigationArgs::drop(&args->self);
        tell({{"ev", "navigation"},
              {"uri", to_utf8_lossy(uri)},
              {"cause", cause},
              {"cancelled", cancelled}});
        // A cancelled navigation takes no number, so a load already under way is not overtaken by
        // it and can still commit.
        if (cancelled) {
            return;
        }
        const std::uint64_t number = ++navigations;
        // Keeps the view alive while the thread waits for the answer, even if the host closes and
        // releases it meanwhile. The matching drop is in the queued task, so it happens whether or
        // not the page is committed.
        add();
        // The HTTP request blocks, and on the creating thread it would stop the host's message
        // loop. The thread touches no state of the view; it only passes the answer to the queue.
        std::thread([this, uri, number] {
            HttpResponse response = http_get(to_utf8_lossy(uri));
            run_later([this, uri, number, response = std::move(response)] {
                // Only the newest load counts. If page A starts as number 1 and page B as number 2
                // before A has answered, A's task finds 1 against 2 and does nothing, and B
                // commits whichever answer arrives first.
                if (!closed && number == navigations) {
                    commit(uri, response);
                }
                drop();
            });
        }).detach();
    }

    void commit(const std::wstring& uri, const HttpResponse& response) {
        // Set before the handlers run, so a handler that asks get_Source sees the new address. A
        // failed load is committed too: status 0 and the error text go to the test in the "loaded"
        // report.
        source = uri;
        // Handlers get null for the arguments and must not read them.
        content_loading.invoke(&content,
                               static_cast<ICoreWebView2ContentLoadingEventArgs*>(nullptr));
        std::smatch title;
        // Takes the first plain title element: "<title>Hello</title>" gives "Hello". The match is
        // case-sensitive and allows no attributes, and a page without a match is reported with an
        // empty title.
        std::regex_search(response.body, title, std::regex("<title>([^<]*)</title>"));
        tell({{"ev", "loaded"},
              {"uri", to_utf8_lossy(uri)},
              {"status", response.status},
              {"content_type", response.content_type},
              {"length", response.body.size()},
              {"title", title.empty() ? "" : title[1].str()},
              {"error", response.error}});
    }

    // Raises WebMessageReceived as if the page had posted a message. "json" is a string that holds
    // JSON text, not a nested value, and reaches the host unparsed. "source" is optional and lets
    // the test pretend another origin; otherwise the committed page is the sender.
    void deliver(const json& command) {
        auto* args = new_args<MessageArgs>();
        args->json = to_wide(command.at("json").get<std::string>());
        args->source =
            command.contains("source") ? to_wide(command["source"].get<std::string>()) : source;
        messages.invoke(&content, &args->self);
        MessageArgs::drop(&args->self);
    }

    // One of the runtime's processes failed, as the test says which.
    void fail_process(int kind) {
        auto* args = new_args<ProcessFailedArgs>();
        args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
        // Reported before the handlers run, so the driver reads the failure ahead of whatever the
        // host does in response, such as a reload.
        tell({{"ev", "process_failed"}, {"kind", kind}});
        process_failed.invoke(&content, &args->self);
        ProcessFailedArgs::drop(&args->self);
    }

    void request_new_window(const std::wstring& uri) {
        auto* args = new_args<NewWindowArgs>();
        args->uri = uri;
        new_window.invoke(&content, &args->self);
        // Reported after the handlers, unlike a process failure, because "handled" is known only
        // then, and before the drop, which may delete the arguments.
        tell({{"ev", "new_window"},
              {"uri", to_utf8_lossy(uri)},
              {"handled", args->handled != FALSE}});
        NewWindowArgs::drop(&args->self);
    }

    static const ICoreWebView2Controller2Vtbl* controller_table();
    static const ICoreWebView2Vtbl* content_table();
    static const ICoreWebView2SettingsVtbl* settings_table();
};

std::map<int, View*> views;  // open ones, each with a reference; on the creating thread
// The last id given out. It is raised before use, so the first view is 1 and 0 never names a view.
int next_view = 0;

const ICoreWebView2Controller2Vtbl* View::controller_table() {
    using C = ICoreWebView2Controller;
    static const auto t = [] {
        // The braces zero the slots that Controller2 adds, since the stubs cover only the
        // Controller part; the two background colour methods are assigned further down.
        ICoreWebView2Controller2Vtbl v{};
        v.controller = unimplemented_table<1, ICoreWebView2ControllerVtbl>();
        auto& c = v.controller;
        c.unknown = {[](C* o, REFIID iid, void** out) { return of(o)->query(iid, out); },
                     [](C* o) { return of(o)->add(); }, [](C* o) { return of(o)->drop(); }};
        c.put_IsVisible = [](C* o, BOOL visible) {
            of(o)->tell({{"ev", "visible"}, {"value", visible != FALSE}});
            return S_OK;
        };
        c.put_Bounds = [](C* o, RECT r) {
            // The right and bottom edges of a RECT lie outside it, so the plain difference is the
            // size: left 10 and right 810 report a width of 800.
            of(o)->tell({{"ev", "bounds"},
                         {"x", r.left},
                         {"y", r.top},
                         {"width", r.right - r.left},
                         {"height", r.bottom - r.top}});
            return S_OK;
        };
        c.MoveFocus = [](C* o, COREWEBVIEW2_MOVE_FOCUS_REASON) {
            of(o)->tell({{"ev", "focus"}});
            return S_OK;
        };
        c.NotifyParentWindowPositionChanged = [](C*) { return S_OK; };
        c.Close = [](C* o) {
            View* view = of(o);
            // A second Close does nothing, so the list's reference is given up once and "closed"
            // is reported once.
            if (!view->closed) {
                view->closed = true;
                view->tell({{"ev", "closed"}});
                // From here on commands for this id find no view and are answered with an error
                // report.
                views.erase(view->id);
                view->drop();  // the list's reference; the caller still holds one
            }
            return S_OK;
        };
        c.get_CoreWebView2 = [](C* o, ICoreWebView2** out) {
            // An interface pointer handed out counts as a reference for the caller, here on the
            // shared count of the view.
            of(o)->add();
            *out = &of(o)->content;
            return S_OK;
        };
        v.put_DefaultBackgroundColor = [](ICoreWebView2Controller2* o, COREWEBVIEW2_COLOR colour) {
            of(o)->tell({{"ev", "background"},
                         {"a", colour.A},
                         {"r", colour.R},
                         {"g", colour.G},
                         {"b", colour.B}});
            return S_OK;
        };
        // Answers opaque white whatever was put before; the test learns the host's colour from the
        // "background" report.
        v.get_DefaultBackgroundColor = [](ICoreWebView2Controller2*, COREWEBVIEW2_COLOR* colour) {
            *colour = {255, 255, 255, 255};
            return S_OK;
        };
        return v;
    }();
    return &t;
}

// Member is the pointer to one of the View's handler lists, so one template serves all the events.
// Handler is deduced from the type of the slot the function is assigned to, which ties each list
// to its own handler type.
template <auto Member, class Handler>
HRESULT STDMETHODCALLTYPE add_handler(ICoreWebView2* o, Handler* handler,
                                      EventRegistrationToken* token) {
    *token = (View::of(o)->*Member).add(handler);
    return S_OK;
}
template <auto Member>
HRESULT STDMETHODCALLTYPE remove_handler(ICoreWebView2* o, EventRegistrationToken token) {
    (View::of(o)->*Member).remove(token);
    return S_OK;
}

const ICoreWebView2Vtbl* View::content_table() {
    using W = ICoreWebView2;
    static const auto t = [] {
        auto v = unimplemented_table<2, ICoreWebView2Vtbl>();
        v.unknown = {[](W* o, REFIID iid, void** out) { return of(o)->query(iid, out); },
                     [](W* o) { return of(o)->add(); }, [](W* o) { return of(o)->drop(); }};
        v.get_Settings = [](W* o, ICoreWebView2Settings** out) {
            of(o)->add();
            *out = &of(o)->settings;
            return S_OK;
        };
        v.get_Source = [](W* o, LPWSTR* out) {
            *out = allocated(of(o)->source);
            return S_OK;
        };
        v.Navigate = [](W* o, LPCWSTR uri) {
            // Asked by the program: the answer comes later, as with the runtime.
            View* view = of(o);
            // The task may run after the host has let go of the view, so it holds a reference of
            // its own until it ends.
            view->add();
            // The address is copied because the caller's string need only last for the call.
            run_later([view, target = std::wstring(uri)] {
                if (!view->closed) {
                    view->navigate(target, "program");
                }
                view->drop();
            });
            return S_OK;
        };
        v.Reload = [](W* o) {
            // The current page loaded again, as a navigation of its own.
            View* view = of(o);
            view->tell({{"ev", "reload"}, {"uri", to_utf8_lossy(view->source)}});
            view->add();
            run_later([view] {
                if (!view->closed) {
                    // The address is read when the task runs, not when Reload was called. If
                    // another page was committed in between, that page is the one loaded again,
                    // while the "reload" report above carries the address at the time of the call.
                    view->navigate(view->source, "reload");
                }
                view->drop();
            });
            return S_OK;
        };
        v.AddScriptToExecuteOnDocumentCreated =
            [](W* o, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
                // The script's text goes to the test and is kept nowhere; later navigations do not
                // run it.
                of(o)->tell({{"ev", "script"}, {"text", to_utf8_lossy(script)}});
                // The handler is optional. If given, it is held until the queued call and gets
                // success with the constant id "1", the same for each script.
                if (handler != nullptr) {
                    add_ref(handler);
                    run_later([handler] {
                        handler->vtbl->Invoke(handler, S_OK, L"1");
                        release(handler);
                    });
                }
                return S_OK;
            };
        v.PostWebMessageAsJson = [](W* o, LPCWSTR text) {
            // The last argument turns exceptions off, so text that is not JSON yields a discarded
            // value instead of an exception thrown through the host's COM call.
            auto message = json::parse(to_utf8_lossy(text), nullptr, false);
            of(o)->tell({{"ev", "posted"}, {"message", message}});
            return S_OK;
        };
        v.add_WebMessageReceived = &add_handler<&View::messages>;
        v.remove_WebMessageReceived = &remove_handler<&View::messages>;
        v.add_NavigationStarting = &add_handler<&View::navigation_starting>;
        v.remove_NavigationStarting = &remove_handler<&View::navigation_starting>;
        v.add_NewWindowRequested = &add_handler<&View::new_window>;
        v.remove_NewWindowRequested = &remove_handler<&View::new_window>;
        v.add_ContentLoading = &add_handler<&View::content_loading>;
        v.remove_ContentLoading = &remove_handler<&View::content_loading>;
        v.add_WindowCloseRequested = &add_handler<&View::close_requested>;
        v.remove_WindowCloseRequested = &remove_handler<&View::close_requested>;
        v.add_ProcessFailed = &add_handler<&View::process_failed>;
        v.remove_ProcessFailed = &remove_handler<&View::process_failed>;
        return v;
    }();
    return &t;
}

const ICoreWebView2SettingsVtbl* View::settings_table() {
    using S = ICoreWebView2Settings;
    static const auto t = [] {
        auto v = unimplemented_table<3, ICoreWebView2SettingsVtbl>();
        v.unknown = {[](S* o, REFIID iid, void** out) { return of(o)->query(iid, out); },
                     [](S* o) { return of(o)->add(); }, [](S* o) { return of(o)->drop(); }};
// Defines one setter that reports the setting's name and value; #name makes the name in the report
// the same as the slot's. The value is not stored, and the getters stay stubs that report
// themselves and return E_NOTIMPL.
#define MIRVAK_STAND_IN_SETTING(name)                                                 \
    v.put_##name = [](S* o, BOOL value) {                                             \
        of(o)->tell({{"ev", "setting"}, {"name", #name}, {"value", value != FALSE}}); \
        return S_OK;                                                                  \
    }
        MIRVAK_STAND_IN_SETTING(IsScriptEnabled);
        MIRVAK_STAND_IN_SETTING(IsWebMessageEnabled);
        MIRVAK_STAND_IN_SETTING(AreDefaultScriptDialogsEnabled);
        MIRVAK_STAND_IN_SETTING(IsStatusBarEnabled);
        MIRVAK_STAND_IN_SETTING(AreDevToolsEnabled);
        MIRVAK_STAND_IN_SETTING(AreDefaultContextMenusEnabled);
        MIRVAK_STAND_IN_SETTING(AreHostObjectsAllowed);
        MIRVAK_STAND_IN_SETTING(IsZoomControlEnabled);
        MIRVAK_STAND_IN_SETTING(IsBuiltInErrorPageEnabled);
#undef MIRVAK_STAND_IN_SETTING
        return v;
    }();
    return &t;
}

// --- Commands of the test ----------------------------------------------------------

void on_command(json command) {
    // Commands arrive on a thread of the connection, while `views` and the host's handlers belong
    // to the creating thread. The lookup is therefore inside the task too, and sees the views as
    // they are when its turn comes.
    run_later([command = std::move(command)] {
        const std::string op = command.value("op", "");
        // A command without "view" looks for 0, which no view has, and so ends in the error report
        // below.
        auto found = views.find(command.value("view", 0));
        if (found == views.end()) {
            report({{"ev", "error"}, {"text", "no open view for " + command.dump()}});
            return;
        }
        View* view = found->second;
        if (op == "message") {
            view->deliver(command);
        } else if (op == "navigate") {
            // Calls navigate directly, as the task is already on the creating thread and outside
            // any call of the host. The cause "page" lets the test tell it from "program" and
            // "reload".
            view->navigate(to_wide(command.at("uri").get<std::string>()), "page");
        } else if (op == "new_window") {
            view->request_new_window(to_wide(command.at("uri").get<std::string>()));
        } else if (op == "process_failed") {
            view->fail_process(command.at("kind").get<int>());
        } else if (op == "close") {
            // Only asks: the handlers hear that the page wants its window closed, and the view
            // stays open until the host calls Close on the controller. The arguments are null.
            view->close_requested.invoke(&view->content, static_cast<IUnknown*>(nullptr));
        } else {
            report({{"ev", "error"}, {"text", "unknown command " + command.dump()}});
        }
    });
}

// --- The environment ---------------------------------------------------------------

struct Environment {
    // First member, so the interface pointer and the Environment have the same address, as of()
    // requires.
    ICoreWebView2Environment self;
    // The first reference belongs to start_environment, whose task releases it after the handler
    // has run. The environment lives on only if the host has added a reference.
    std::atomic<ULONG> refs{1};

    static Environment* of(ICoreWebView2Environment* e) {
        return reinterpret_cast<Environment*>(e);
    }

    static const ICoreWebView2EnvironmentVtbl* table() {
        using E = ICoreWebView2Environment;
        static const auto t = [] {
            auto v = unimplemented_table<0, ICoreWebView2EnvironmentVtbl>();
            v.unknown = {[](E* o, REFIID iid, void** out) -> HRESULT {
                             if (iid == IID_IUnknown || iid == E::iid) {
                                 ++of(o)->refs;
                                 *out = o;
                                 return S_OK;
                             }
                             *out = nullptr;
                             return E_NOINTERFACE;
                         },
                         [](E* o) -> ULONG { return ++of(o)->refs; },
                         [](E* o) -> ULONG {
                             const ULONG left = --of(o)->refs;
                             if (left == 0) {
                                 delete of(o);
                             }
                             return left;
                         }};
            v.CreateCoreWebView2Controller =
                [](E*, HWND parent,
                   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
                // Refused at once through the return value; in that case the handler is never
                // called and no id is used up.
                if (!IsWindow(parent)) {
                    return E_INVALIDARG;
                }
                auto* view = new View();
                // All three tables must be set before the view is handed out, because the host
                // reaches content and settings through the controller without any further setup.
                view->controller.vtbl = View::controller_table();
                view->content.vtbl = View::content_table();
                view->settings.vtbl = View::settings_table();
                view->id = ++next_view;
                view->parent = parent;
                views[view->id] = view;  // takes the first reference
                // Zeroed so that a window without a title reports an empty string. GetWindowTextW
                // counts the terminator in the 256, so a longer title is cut to 255 characters.
                wchar_t title[256] = {};
                GetWindowTextW(parent, title, 256);
                view->tell({{"ev", "controller"}, {"title", to_utf8_lossy(title)}});
                add_ref(handler);
                // A second reference, for the task. With a host that keeps the controller the
                // count goes 1 for the list, 2 here, 3 in the handler, 2 after the task, 1 after
                // Close, and 0 when the host releases it, which deletes the view.
                view->add();
                run_later([view, handler] {
                    handler->vtbl->Invoke(
                        handler, S_OK,
                        reinterpret_cast<ICoreWebView2Controller*>(&view->controller));
                    release(handler);
                    view->drop();  // the handler took its own reference
                });
                return S_OK;
            };
            v.get_BrowserVersionString = [](E*, LPWSTR* out) {
                *out = allocated(L"0.0.0.1 stand-in");
                return S_OK;
            };
            return v;
        }();
        return &t;
    }
};

// Common to both exported entry points; `road` tells the test which of them the host came through.
// The return value says only that the work was accepted, and the environment itself arrives later
// through the handler.
HRESULT start_environment(const char* road, LPCWSTR user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    // Done once, by the first caller, whose thread becomes the creating thread and must run a
    // message loop. It has to come before connect_driver, because a command may arrive as soon as
    // the connection exists and is posted to this window.
    if (queue_window == nullptr) {
        WNDCLASSW type{};
        type.lpfnWndProc = queue_procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"MirvakWebView2StandIn";
        RegisterClassW(&type);
        // HWND_MESSAGE makes a window that is never shown and serves only to receive messages.
        queue_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, type.hInstance, nullptr);
    }
    // Connected before the report below, so that the "environment" event can reach the driver.
    if (connect_driver(on_command)) {
        next_view = 0;  // a new driver counts the views from 1
    }
    report({{"ev", "environment"},
            {"road", road},
            {"user_data_folder", user_data_folder ? to_utf8_lossy(user_data_folder) : ""}});
    auto* environment = new Environment();
    environment->self.vtbl = Environment::table();
    // The handler must outlive this call, since it is invoked from the queue; the task gives the
    // reference back.
    add_ref(handler);
    run_later([environment, handler] {
        handler->vtbl->Invoke(handler, S_OK, &environment->self);
        release(handler);
        release(&environment->self);
    });
    return S_OK;
}

}  // namespace

}  // namespace mirvak::stand_in

extern "C" {

// Only the data folder and the handler are used; the flag, the number and the options are ignored.
// C linkage keeps the exported name free of C++ decoration, so it can be looked up by its plain
// name.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, LPCWSTR user_data_folder, IUnknown*,
    mirvak::shell::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return mirvak::stand_in::start_environment("client", user_data_folder, handler);
}

// The loader's form of the same call, with the same result; the first path and the options are
// ignored.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data_folder, mirvak::shell::webview2::ICoreWebView2EnvironmentOptions*,
    mirvak::shell::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return mirvak::stand_in::start_environment("loader", user_data_folder, handler);
}
}
