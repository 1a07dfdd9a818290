/*
 * Lays out in memory the interfaces through which the host and the WebView2 runtime call each
 * other. A call reads the function from the object's table and passes the object itself as the
 * first argument, as in object->vtbl->Method(object, ...). The order and signatures of a table's
 * members are therefore a binary contract: one member added, dropped or moved shifts every later
 * call to a wrong function. The helpers at the end do reference counting and interface queries
 * through the slots that the tables share.
 */
#pragma once
// Our declarations of the WebView2 COM interfaces that the host calls or that a
// runtime calls back. The SDK's header is not available to MinGW, so each
// interface is written here as a C-style vtable: an interface pointer points at
// an object whose first member points at its table of functions. Every method of
// an interface up to its last one is declared, in order, so that each one lands
// at its slot; slots.hpp checks the slot of every method against the SDK's
// numbering at compile time. Interfaces that are only passed through are
// declared by name.

#include <windows.h>
// IUnknown, IStream and VARIANT, which the lean windows.h leaves out.
#include <oaidl.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace mirvak::shell::webview2 {

// Names one event registration: an add_ method fills it in, and the matching remove_ method takes
// it back by value.
struct EventRegistrationToken {
    std::int64_t value;
};

// Passed by value to the runtime, so the order of the four bytes is fixed, with alpha first.
// Opaque red is {255, 255, 0, 0}.
struct COREWEBVIEW2_COLOR {
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};

// The fixed underlying type keeps the argument 32 bits wide, as the runtime expects it, and the
// numbers are the runtime's own.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
    COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
    COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// Which process of the runtime failed; kinds after these are left to the runtime.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
    // The runtime writes these through get_ProcessFailedKind. With int as the underlying type, a
    // number without an enumerator is still a valid value, so code that switches on the kind has
    // to allow for others.
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    // Here the process still exists but does not respond, unlike the kinds that report an exit.
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
};

// Enumerations that only appear in methods we never call.
using COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT = int;
using COREWEBVIEW2_WEB_RESOURCE_CONTEXT = int;

// The first three slots of every interface.
template <class I>
struct UnknownSlots {
    // Success stores a pointer that already carries a reference, which the receiver must release.
    // The template parameter only gives self its proper type; the layout is the same for every
    // interface.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(I* self, REFIID iid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(I* self);
    // Returns the count that remains. The caller must not use its pointer after giving up its own
    // reference.
    ULONG(STDMETHODCALLTYPE* Release)(I* self);
};

// Passed through or never reached.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// Without a body these types can be named in a parameter list, but code that reaches into one does
// not compile. Calling such an interface first needs its table and struct written out like those
// below.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2Deferral;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Declared ahead because the definitions refer to one another: the environment's table names the
// controller's handler, whose Invoke in turn names the controller.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;

// Callbacks: one method, Invoke, after the three of IUnknown.
template <class I, class... Args>
struct HandlerVtbl {
    // Kept as a member named unknown, as in the interface tables, so that add_ref and release work
    // on handlers too.
    UnknownSlots<I> unknown;
    // The pack follows self: with HRESULT and ICoreWebView2Environment* as Args, the slot is
    // Invoke(self, HRESULT, ICoreWebView2Environment*).
    HRESULT(STDMETHODCALLTYPE* Invoke)(I* self, Args... args);
};

// The arguments after the id become the parameters of Invoke that follow self. Each use wraps its
// IID in parentheses, because braces do not stop the preprocessor from splitting at the commas
// inside. The expansion ends without a semicolon, which the use supplies.
#define MIRVAK_WV2_HANDLER(name, iid_value, ...)     \
    struct name {                                    \
        using Vtbl = HandlerVtbl<name, __VA_ARGS__>; \
        static constexpr IID iid = iid_value;        \
        const Vtbl* vtbl;                            \
    }

// Receives the outcome of creating an environment. The pointer is usable only if the HRESULT is a
// success, and a handler that keeps it beyond Invoke must add a reference.
MIRVAK_WV2_HANDLER(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
    (IID{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}}), HRESULT,
    ICoreWebView2Environment*);
// Handed to CreateCoreWebView2Controller, which returns before the controller exists; the
// controller arrives here, under the same rules for result and reference.
MIRVAK_WV2_HANDLER(
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
    (IID{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}}), HRESULT,
    ICoreWebView2Controller*);
// The string is the id of the added script, the value that RemoveScriptToExecuteOnDocumentCreated
// takes. It is only lent for the call, so a handler copies it to keep it.
MIRVAK_WV2_HANDLER(
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
    (IID{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}}), HRESULT,
    LPCWSTR);
// The event handlers from here on get the view that raised the event, then an object with the
// details. Both are borrowed for the duration of Invoke.
MIRVAK_WV2_HANDLER(
    ICoreWebView2WebMessageReceivedEventHandler,
    (IID{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}}),
    ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*);
// Both add_NavigationStarting and add_FrameNavigationStarting take this type, and the arguments do
// not say which event it was. Telling page from frame needs a separate handler object for each.
MIRVAK_WV2_HANDLER(
    ICoreWebView2NavigationStartingEventHandler,
    (IID{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}}),
    ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);
MIRVAK_WV2_HANDLER(
    ICoreWebView2NewWindowRequestedEventHandler,
    (IID{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}}),
    ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*);
MIRVAK_WV2_HANDLER(
    ICoreWebView2ContentLoadingEventHandler,
    (IID{0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}}),
    ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*);
// This event has no details of its own, so its second argument is a bare IUnknown.
MIRVAK_WV2_HANDLER(
    ICoreWebView2WindowCloseRequestedEventHandler,
    (IID{0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}}),
    ICoreWebView2*, IUnknown*);
MIRVAK_WV2_HANDLER(
    ICoreWebView2ProcessFailedEventHandler,
    (IID{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}}),
    ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*);

#undef MIRVAK_WV2_HANDLER

// Slots count from 0 and IUnknown takes 0 to 2, so CreateCoreWebView2Controller is slot 3, at byte
// 24 with 8-byte pointers.
struct ICoreWebView2EnvironmentVtbl {
    using I = ICoreWebView2Environment;
    UnknownSlots<I> unknown;
    // The returned HRESULT tells only whether the request was accepted; the controller or a later
    // failure comes through the handler.
    HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
    (I* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
    (I* self, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
     ICoreWebView2WebResourceResponse** response);
    // The runtime allocates the string and the caller frees it with CoTaskMemFree. The same holds
    // for the other LPWSTR* results in these tables.
    HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)(I* self, LPWSTR* version);
    HRESULT(STDMETHODCALLTYPE* add_NewBrowserVersionAvailable)
    (I* self, ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
     EventRegistrationToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_NewBrowserVersionAvailable)
    (I* self, EventRegistrationToken token);
};
struct ICoreWebView2Environment {
    using Vtbl = ICoreWebView2EnvironmentVtbl;
    // query() reads this constant to ask for the interface, so the id and the table must describe
    // the same one.
    static constexpr IID iid = {
        0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // Has to stay the first member, since the runtime finds the table at the very start of the
    // object.
    const Vtbl* vtbl;
};

// Fills slots 0 to 25, with get_CoreWebView2 last. ICoreWebView2Controller2 continues at 26, so a
// slip in the count here would also misplace the colour methods.
struct ICoreWebView2ControllerVtbl {
    using I = ICoreWebView2Controller;
    UnknownSlots<I> unknown;
    HRESULT(STDMETHODCALLTYPE* get_IsVisible)(I* self, BOOL* visible);
    HRESULT(STDMETHODCALLTYPE* put_IsVisible)(I* self, BOOL visible);
    HRESULT(STDMETHODCALLTYPE* get_Bounds)(I* self, RECT* bounds);
    // The rectangle is in the client coordinates of the parent window and is passed by value.
    // Declaring a pointer instead would change the calling convention on some targets.
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(I* self, RECT bounds);
    HRESULT(STDMETHODCALLTYPE* get_ZoomFactor)(I* self, double* factor);
    HRESULT(STDMETHODCALLTYPE* put_ZoomFactor)(I* self, double factor);
    HRESULT(STDMETHODCALLTYPE* add_ZoomFactorChanged)
    (I* self, ICoreWebView2ZoomFactorChangedEventHandler* handler, EventRegistrationToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_ZoomFactorChanged)(I* self, EventRegistrationToken token);
    // Changes both in one step, so that the page is not laid out in between with the new size and
    // the old zoom.
    HRESULT(STDMETHODCALLTYPE* SetBoundsAndZoomFactor)(I* self, RECT bounds, double factor);
    // NEXT and PREVIOUS stand for tabbing into the page forwards or backwards, PROGRAMMATIC for a
    // focus set by code.
    HRESULT(STDMETHODCALLTYPE* MoveFocus)(I* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
    HRESULT(STDMETHODCALLTYPE* add_MoveFocusRequested)
    (I* self, ICoreWebView2MoveFocusRequestedEventHandler* handler, EventRegistrationToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_MoveFocusRequested)(I* self, EventRegistrationToken token);
    HRESULT(STDMETHODCALLTYPE* add_GotFocus)
    (I* self, ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_GotFocus)(I* self, EventRegistrationToken token);
    HRESULT(STDMETHODCALLTYPE* add_LostFocus)
    (I* self, ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_LostFocus)(I* self, EventRegistrationToken token);
    HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)
    (I* self, ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
     EventRegistrationToken* token);
    HRESULT(STDMETHODCALLTYPE* remove_AcceleratorKeyPressed)(I* self, EventRegistrationToken token);
    HRESULT(STDMETHODCALLTYPE* get_ParentWindow)(I* self, HWND* parent);
    HRESULT(STDMETHODCALLTYPE* put_ParentWindow)(I* self, HWND parent);
    // For a host window that has moved: the view's bounds within its parent are unchanged, so the
    // runtime would not otherwise learn of its new place on the screen.
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(I* self);
    // Ends the view itself, whereas Release only drops one reference to the controller.
    HRESULT(STDMETHODCALLTYPE* Close)(I* self);
    // The view comes back with a reference of its own, to be released separately from the
    // controller.
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(I* self, ICoreWebView2** view);
};
struct ICoreWebView2Controller {
    using Vtbl = ICoreWebView2ControllerVtbl;
    static constexpr IID iid = {
        0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    const Vtbl* vtbl;
};

// The controller with the background colour; the same object as the controller.
struct ICoreWebView2Controller2;
struct ICoreWebView2Controller2Vtbl {
    // Embedding the whole base table at offset 0 does the work of inheritance: a pointer to this
    // interface can also be read as one to the plain controller. The colour methods follow as
    // slots 26 and 27.
    ICoreWebView2ControllerVtbl controller;
    HRESULT(STDMETHODCALLTYPE* get_DefaultBackgroundColor)
    (ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR* color);
    // The colour travels by value, all four bytes in one argument, unlike the getter, which writes
    // through a pointer.
    HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)
    (ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR color);
};
// Reached with query<ICoreWebView2Controller2>(controller), which gives null on a runtime that
// does not offer it.
struct ICoreWebView2Controller2 {
    using Vtbl = ICoreWebView2Controller2Vtbl;
    static constexpr IID iid = {
        0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    const Vtbl* vtbl;
};

// Holds 61 slots, from QueryInterface at 0 to remove_WindowCloseRequested at 60. Methods the host
// does not call still take up their places; without them the later ones would be found at wrong
// offsets.
struct ICoreWebView2Vtbl {
    using I = ICoreWebView2;
    using Token = EventRegistrationToken;
    UnknownSlots<I> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Settings)(I* self, ICoreWebView2Settings** settings);
    HRESULT(STDMETHODCALLTYPE* get_Source)(I* self, LPWSTR* uri);
    HRESULT(STDMETHODCALLTYPE* Navigate)(I* self, LPCWSTR uri);
    HRESULT(STDMETHODCALLTYPE* NavigateToString)(I* self, LPCWSTR html);
    // The event methods come in pairs. The token that add_ writes is the only way to remove that
    // handler again, so it must be kept if the handler is to go before the view does.
    HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
    (I* self, ICoreWebView2NavigationStartingEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_NavigationStarting)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_ContentLoading)
    (I* self, ICoreWebView2ContentLoadingEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_ContentLoading)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_SourceChanged)
    (I* self, ICoreWebView2SourceChangedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_SourceChanged)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_HistoryChanged)
    (I* self, ICoreWebView2HistoryChangedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_HistoryChanged)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)
    (I* self, ICoreWebView2NavigationCompletedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_NavigationCompleted)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)
    (I* self, ICoreWebView2NavigationStartingEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_FrameNavigationStarting)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_FrameNavigationCompleted)
    (I* self, ICoreWebView2NavigationCompletedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_FrameNavigationCompleted)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_ScriptDialogOpening)
    (I* self, ICoreWebView2ScriptDialogOpeningEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_ScriptDialogOpening)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)
    (I* self, ICoreWebView2PermissionRequestedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_PermissionRequested)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)
    (I* self, ICoreWebView2ProcessFailedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_ProcessFailed)(I* self, Token token);
    // The script runs in documents created after it was added, ahead of their own scripts. A page
    // already loaded is not affected, so scripts the first page depends on have to be added before
    // Navigate.
    HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
    (I* self, LPCWSTR script,
     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
    HRESULT(STDMETHODCALLTYPE* RemoveScriptToExecuteOnDocumentCreated)(I* self, LPCWSTR id);
    // Runs once in the document present now, in contrast to a script added for every new document.
    HRESULT(STDMETHODCALLTYPE* ExecuteScript)
    (I* self, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler);
    HRESULT(STDMETHODCALLTYPE* CapturePreview)
    (I* self, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* image,
     ICoreWebView2CapturePreviewCompletedHandler* handler);
    HRESULT(STDMETHODCALLTYPE* Reload)(I* self);
    // The text must be valid JSON, and the page receives the parsed value. PostWebMessageAsString
    // hands over its text unparsed, so the string 1 arrives as text there and as a number here.
    HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(I* self, LPCWSTR json);
    HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(I* self, LPCWSTR text);
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
    (I* self, ICoreWebView2WebMessageReceivedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_WebMessageReceived)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* CallDevToolsProtocolMethod)
    (I* self, LPCWSTR method, LPCWSTR parameters,
     ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler);
    HRESULT(STDMETHODCALLTYPE* get_BrowserProcessId)(I* self, UINT32* pid);
    HRESULT(STDMETHODCALLTYPE* get_CanGoBack)(I* self, BOOL* can);
    HRESULT(STDMETHODCALLTYPE* get_CanGoForward)(I* self, BOOL* can);
    HRESULT(STDMETHODCALLTYPE* GoBack)(I* self);
    HRESULT(STDMETHODCALLTYPE* GoForward)(I* self);
    HRESULT(STDMETHODCALLTYPE* GetDevToolsProtocolEventReceiver)
    (I* self, LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver);
    HRESULT(STDMETHODCALLTYPE* Stop)(I* self);
    HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
    (I* self, ICoreWebView2NewWindowRequestedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_NewWindowRequested)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* add_DocumentTitleChanged)
    (I* self, ICoreWebView2DocumentTitleChangedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_DocumentTitleChanged)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* get_DocumentTitle)(I* self, LPWSTR* title);
    HRESULT(STDMETHODCALLTYPE* AddHostObjectToScript)(I* self, LPCWSTR name, VARIANT* object);
    HRESULT(STDMETHODCALLTYPE* RemoveHostObjectFromScript)(I* self, LPCWSTR name);
    HRESULT(STDMETHODCALLTYPE* OpenDevToolsWindow)(I* self);
    HRESULT(STDMETHODCALLTYPE* add_ContainsFullScreenElementChanged)
    (I* self, ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_ContainsFullScreenElementChanged)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* get_ContainsFullScreenElement)(I* self, BOOL* contains);
    // A handler alone gets no events: AddWebResourceRequestedFilter must also name the addresses
    // and kinds of resource to report.
    HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
    (I* self, ICoreWebView2WebResourceRequestedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_WebResourceRequested)(I* self, Token token);
    HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
    (I* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    HRESULT(STDMETHODCALLTYPE* RemoveWebResourceRequestedFilter)
    (I* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    // Raised when the page asks to be closed by script, as with window.close(). The runtime leaves
    // the host window alone, so acting on it is up to the handler.
    HRESULT(STDMETHODCALLTYPE* add_WindowCloseRequested)
    (I* self, ICoreWebView2WindowCloseRequestedEventHandler* handler, Token* token);
    HRESULT(STDMETHODCALLTYPE* remove_WindowCloseRequested)(I* self, Token token);
};
struct ICoreWebView2 {
    using Vtbl = ICoreWebView2Vtbl;
    static constexpr IID iid = {
        0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    const Vtbl* vtbl;
};

// Pairs of a getter and a setter, in slots 3 to 20. One object belongs to one view and comes from
// get_Settings with a reference.
struct ICoreWebView2SettingsVtbl {
    using I = ICoreWebView2Settings;
    UnknownSlots<I> unknown;
    // BOOL is a 32-bit integer. A C++ bool in its place would be too small for what the getters
    // write.
    HRESULT(STDMETHODCALLTYPE* get_IsScriptEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_IsScriptEnabled)(I* self, BOOL value);
    // Governs web messages between page and host; while it is off, the handler for received
    // messages is not called.
    HRESULT(STDMETHODCALLTYPE* get_IsWebMessageEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_AreDefaultScriptDialogsEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_IsStatusBarEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_AreDevToolsEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_AreDefaultContextMenusEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_AreHostObjectsAllowed)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_IsZoomControlEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(I* self, BOOL value);
    HRESULT(STDMETHODCALLTYPE* get_IsBuiltInErrorPageEnabled)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* put_IsBuiltInErrorPageEnabled)(I* self, BOOL value);
};
struct ICoreWebView2Settings {
    using Vtbl = ICoreWebView2SettingsVtbl;
    static constexpr IID iid = {
        0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    const Vtbl* vtbl;
};

struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
    using I = ICoreWebView2WebMessageReceivedEventArgs;
    UnknownSlots<I> unknown;
    // The address of the document that posted the message.
    HRESULT(STDMETHODCALLTYPE* get_Source)(I* self, LPWSTR* source);
    // Works for any value the page posted: the string hi comes back in quotes as JSON, an object
    // as its JSON text.
    HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(I* self, LPWSTR* json);
    // Succeeds only if the page posted a string. For an object or a number it returns a failure,
    // so the result must be tested before the text is used.
    HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(I* self, LPWSTR* text);
};
struct ICoreWebView2WebMessageReceivedEventArgs {
    using Vtbl = ICoreWebView2WebMessageReceivedEventArgsVtbl;
    static constexpr IID iid = {
        0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    const Vtbl* vtbl;
};

struct ICoreWebView2NavigationStartingEventArgsVtbl {
    using I = ICoreWebView2NavigationStartingEventArgs;
    UnknownSlots<I> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Uri)(I* self, LPWSTR* uri);
    HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(I* self, BOOL* value);
    // A redirect raises the event again for the same navigation, with this value true and the same
    // navigation id, so a handler that filters addresses sees each hop.
    HRESULT(STDMETHODCALLTYPE* get_IsRedirected)(I* self, BOOL* value);
    HRESULT(STDMETHODCALLTYPE* get_RequestHeaders)
    (I* self, ICoreWebView2HttpRequestHeaders** headers);
    HRESULT(STDMETHODCALLTYPE* get_Cancel)(I* self, BOOL* cancel);
    // Takes effect only when set during the event, before Invoke returns.
    HRESULT(STDMETHODCALLTYPE* put_Cancel)(I* self, BOOL cancel);
    HRESULT(STDMETHODCALLTYPE* get_NavigationId)(I* self, UINT64* id);
};
struct ICoreWebView2NavigationStartingEventArgs {
    using Vtbl = ICoreWebView2NavigationStartingEventArgsVtbl;
    static constexpr IID iid = {
        0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    const Vtbl* vtbl;
};

struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
    using I = ICoreWebView2NewWindowRequestedEventArgs;
    UnknownSlots<I> unknown;
    HRESULT(STDMETHODCALLTYPE* get_Uri)(I* self, LPWSTR* uri);
    // Supplies a view of the host's own for the page to open in.
    HRESULT(STDMETHODCALLTYPE* put_NewWindow)(I* self, ICoreWebView2* window);
    HRESULT(STDMETHODCALLTYPE* get_NewWindow)(I* self, ICoreWebView2** window);
    // TRUE keeps the runtime from opening a window of its own. With no view given through
    // put_NewWindow, the request then opens nothing.
    HRESULT(STDMETHODCALLTYPE* put_Handled)(I* self, BOOL handled);
    HRESULT(STDMETHODCALLTYPE* get_Handled)(I* self, BOOL* handled);
    HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(I* self, BOOL* value);
    // Lets a handler return first and decide later; the request stays pending until the deferral
    // is completed.
    HRESULT(STDMETHODCALLTYPE* GetDeferral)(I* self, ICoreWebView2Deferral** deferral);
    HRESULT(STDMETHODCALLTYPE* get_WindowFeatures)(I* self, ICoreWebView2WindowFeatures** features);
};
struct ICoreWebView2NewWindowRequestedEventArgs {
    using Vtbl = ICoreWebView2NewWindowRequestedEventArgsVtbl;
    static constexpr IID iid = {
        0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    const Vtbl* vtbl;
};

struct ICoreWebView2ContentLoadingEventArgsVtbl {
    using I = ICoreWebView2ContentLoadingEventArgs;
    UnknownSlots<I> unknown;
    HRESULT(STDMETHODCALLTYPE* get_IsErrorPage)(I* self, BOOL* error_page);
    // The same id that NavigationStarting gave for this navigation, by which the two events can be
    // matched.
    HRESULT(STDMETHODCALLTYPE* get_NavigationId)(I* self, UINT64* id);
};
struct ICoreWebView2ContentLoadingEventArgs {
    using Vtbl = ICoreWebView2ContentLoadingEventArgsVtbl;
    static constexpr IID iid = {
        0x0c8a1275, 0x9b6b, 0x4901, {0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e}};
    const Vtbl* vtbl;
};

struct ICoreWebView2ProcessFailedEventArgsVtbl {
    using I = ICoreWebView2ProcessFailedEventArgs;
    UnknownSlots<I> unknown;
    // Writes a full 32-bit value, which is why the enumeration has int as its underlying type.
    HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)
    (I* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};
struct ICoreWebView2ProcessFailedEventArgs {
    using Vtbl = ICoreWebView2ProcessFailedEventArgsVtbl;
    static constexpr IID iid = {
        0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
    const Vtbl* vtbl;
};

// The entry point of a loader DLL shipped beside the program.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// A narrow string, because exported functions are looked up by narrow names even in a program that
// otherwise uses wide text.
inline constexpr char kLoaderEntry[] = "CreateCoreWebView2EnvironmentWithOptions";

// The entry point of an installed runtime's client DLL, which the loader calls.
using CreateEnvironmentInternal = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Its signature is not that of the loader's entry: two arguments come first, there is no browser
// folder, and options is a plain IUnknown. The completion handler is the same type, so one
// implementation serves both ways in.
inline constexpr char kRuntimeEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";

// Reference counting on any of the interfaces above.
template <class I>
ULONG add_ref(I* object) {
    // Compiles for any interface whose table has a member named unknown. The interfaces declared
    // only by name have no visible table and are rejected at compile time.
    return object->vtbl->unknown.AddRef(object);
}
template <class I>
ULONG release(I* object) {
    // This may destroy the object, so the caller must treat its pointer as dead unless it holds
    // another reference.
    return object->vtbl->unknown.Release(object);
}
// This table keeps the IUnknown slots one level deeper, inside controller, so the template would
// not compile for it. Overload resolution prefers this plain function. The cast only satisfies the
// type of self, as both interfaces share one address.
inline ULONG add_ref(ICoreWebView2Controller2* object) {
    return object->vtbl->controller.unknown.AddRef(
        reinterpret_cast<ICoreWebView2Controller*>(object));
}
// Needed for the same reason as the overload above, so that each reference taken through this type
// can be dropped through it.
inline ULONG release(ICoreWebView2Controller2* object) {
    return object->vtbl->controller.unknown.Release(
        reinterpret_cast<ICoreWebView2Controller*>(object));
}

// The interface of this type that the object offers, with a reference, or null.
template <class To, class From>
To* query(From* object) {
    // Only To is written at the call, and From is deduced. From must have unknown directly in its
    // table, so a query can lead to ICoreWebView2Controller2 but not start from it.
    void* out = nullptr;
    // An object that lacks the interface answers with a failure code. Callers get null and must
    // test for it, which is how an optional feature is detected.
    if (FAILED(object->vtbl->unknown.QueryInterface(object, To::iid, &out))) {
        return nullptr;
    }
    // The reference was added by QueryInterface, so the caller owes one release() for this pointer
    // besides the one for the object it asked.
    return static_cast<To*>(out);
}

}  // namespace mirvak::shell::webview2
