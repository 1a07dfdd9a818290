/*
 * Checks the layout of the COM method tables entirely at compile time and produces no code or
 * data. One macro compares a method's byte offset with its slot number times the pointer size; the
 * other compares the size of the whole table with a total. They complement each other: an offset
 * check notices a shift before the named method, while the total notices a slot gained or lost
 * after the last named one. Both macros are undefined at the end, so including this header leaves
 * none of them behind.
 */
#pragma once
// The slot of every method we call or implement, as the SDK's interface
// definitions number them (0-2 are IUnknown's), and each interface's number of
// slots. A declaration in com.hpp out of order, missing or extra fails the build
// here, before a runtime could call the wrong function.

#include <cstddef>

#include "shell/win32/webview2/com.hpp"

namespace mirvak::shell::webview2::slots {

// Correct only while a table holds nothing but pointers, each as large as a void*. With 8-byte
// pointers, a table of 32 bytes counts as 4 slots.
template <class Vtbl>
constexpr std::size_t count() {
    return sizeof(Vtbl) / sizeof(void*);
}

// With 8-byte pointers, slot 25 must lie at byte 200. The type argument must not contain a bare
// comma, because the preprocessor would split Name<A, B> into two arguments; an alias avoids that.
#define MIRVAK_WV2_SLOT(vtbl, method, slot)                         \
    static_assert(offsetof(vtbl, method) == (slot) * sizeof(void*), \
                  #vtbl "::" #method " is not at slot " #slot)
// Relies on count above, so it works only where that template is visible. The total is one more
// than the highest slot, as numbering starts at 0.
#define MIRVAK_WV2_SLOTS(vtbl, total) \
    static_assert(count<vtbl>() == (total), #vtbl " does not have " #total " slots")

// The three base slots are checked with one interface standing in for I, as the parameter changes
// the pointer types but not their size. All later numbers build on these, so the first method
// after them gets slot 3.
template <class I>
using Unknown = UnknownSlots<I>;
MIRVAK_WV2_SLOT(Unknown<ICoreWebView2>, QueryInterface, 0);
MIRVAK_WV2_SLOT(Unknown<ICoreWebView2>, AddRef, 1);
MIRVAK_WV2_SLOT(Unknown<ICoreWebView2>, Release, 2);
MIRVAK_WV2_SLOTS(Unknown<ICoreWebView2>, 3);

// Every callback interface: IUnknown, then Invoke.
using EnvironmentCompleted = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Vtbl;
using ControllerCompleted = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Vtbl;
using ScriptAdded = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Vtbl;
using WebMessageReceived = ICoreWebView2WebMessageReceivedEventHandler::Vtbl;
using NavigationStarting = ICoreWebView2NavigationStartingEventHandler::Vtbl;
using NewWindowRequested = ICoreWebView2NewWindowRequestedEventHandler::Vtbl;
using ContentLoading = ICoreWebView2ContentLoadingEventHandler::Vtbl;
using WindowCloseRequested = ICoreWebView2WindowCloseRequestedEventHandler::Vtbl;
using ProcessFailed = ICoreWebView2ProcessFailedEventHandler::Vtbl;
// Invoke at 3 with a total of 4 leaves no room before or after it. The handler table in
// objects.hpp is filled by position (query, add, drop, invoke), so this order also decides which
// function the runtime reaches when it calls back.
MIRVAK_WV2_SLOT(EnvironmentCompleted, Invoke, 3);
MIRVAK_WV2_SLOTS(EnvironmentCompleted, 4);
MIRVAK_WV2_SLOT(ControllerCompleted, Invoke, 3);
MIRVAK_WV2_SLOTS(ControllerCompleted, 4);
MIRVAK_WV2_SLOT(ScriptAdded, Invoke, 3);
MIRVAK_WV2_SLOTS(ScriptAdded, 4);
MIRVAK_WV2_SLOT(WebMessageReceived, Invoke, 3);
MIRVAK_WV2_SLOTS(WebMessageReceived, 4);
MIRVAK_WV2_SLOT(NavigationStarting, Invoke, 3);
MIRVAK_WV2_SLOTS(NavigationStarting, 4);
MIRVAK_WV2_SLOT(NewWindowRequested, Invoke, 3);
MIRVAK_WV2_SLOTS(NewWindowRequested, 4);
MIRVAK_WV2_SLOT(ContentLoading, Invoke, 3);
MIRVAK_WV2_SLOTS(ContentLoading, 4);
MIRVAK_WV2_SLOT(WindowCloseRequested, Invoke, 3);
MIRVAK_WV2_SLOTS(WindowCloseRequested, 4);
MIRVAK_WV2_SLOT(ProcessFailed, Invoke, 3);
MIRVAK_WV2_SLOTS(ProcessFailed, 4);

MIRVAK_WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
MIRVAK_WV2_SLOT(ICoreWebView2EnvironmentVtbl, get_BrowserVersionString, 5);
// Slots 4, 6 and 7 are not checked by name. Losing 4 would move get_BrowserVersionString off 5;
// losing 6 or 7 shows only in this total.
MIRVAK_WV2_SLOTS(ICoreWebView2EnvironmentVtbl, 8);

MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, get_IsVisible, 3);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, get_Bounds, 5);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
// The jump from 6 to 12 spans five slots that must still be declared, or MoveFocus and everything
// after it would move down.
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, MoveFocus, 12);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, get_ParentWindow, 21);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, NotifyParentWindowPositionChanged, 23);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
MIRVAK_WV2_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);
MIRVAK_WV2_SLOTS(ICoreWebView2ControllerVtbl, 26);
// The extended table begins with the controller's 26 slots, 0 to 25, so its own methods start at
// 26. A slot added to the base table must not be added without these numbers being reconsidered.
MIRVAK_WV2_SLOT(ICoreWebView2Controller2Vtbl, get_DefaultBackgroundColor, 26);
MIRVAK_WV2_SLOT(ICoreWebView2Controller2Vtbl, put_DefaultBackgroundColor, 27);
MIRVAK_WV2_SLOTS(ICoreWebView2Controller2Vtbl, 28);

MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, get_Source, 4);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, Navigate, 5);
// An event's add and remove methods sit in neighbouring slots, add first. Checking both catches a
// swapped pair, which the total alone would not notice.
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, remove_NavigationStarting, 8);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, add_ContentLoading, 9);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, remove_ContentLoading, 10);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, add_ProcessFailed, 25);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, remove_ProcessFailed, 26);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, AddScriptToExecuteOnDocumentCreated, 27);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, Reload, 31);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, PostWebMessageAsJson, 32);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, PostWebMessageAsString, 33);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, add_WebMessageReceived, 34);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, remove_WebMessageReceived, 35);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, remove_NewWindowRequested, 45);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, add_WindowCloseRequested, 59);
MIRVAK_WV2_SLOT(ICoreWebView2Vtbl, remove_WindowCloseRequested, 60);
// The last named method is at 60, so the table must end right after it.
MIRVAK_WV2_SLOTS(ICoreWebView2Vtbl, 61);

// Each property takes two slots, getter then setter, which puts the setters on even numbers. Nine
// properties after the three base slots give 3 + 2 * 9 = 21.
MIRVAK_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsScriptEnabled, 4);
MIRVAK_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsWebMessageEnabled, 6);
MIRVAK_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsStatusBarEnabled, 10);
MIRVAK_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
MIRVAK_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed, 16);
MIRVAK_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled, 18);
MIRVAK_WV2_SLOTS(ICoreWebView2SettingsVtbl, 21);

MIRVAK_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_Source, 3);
MIRVAK_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson, 4);
MIRVAK_WV2_SLOTS(ICoreWebView2WebMessageReceivedEventArgsVtbl, 6);

MIRVAK_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri, 3);
// Here the getter comes before the setter; in the new-window arguments below, put_Handled at 6
// comes before get_Handled at 7. Copying one order to the other would swap the two calls.
MIRVAK_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Cancel, 7);
MIRVAK_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);
MIRVAK_WV2_SLOTS(ICoreWebView2NavigationStartingEventArgsVtbl, 10);

MIRVAK_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri, 3);
MIRVAK_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled, 6);
MIRVAK_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Handled, 7);
MIRVAK_WV2_SLOTS(ICoreWebView2NewWindowRequestedEventArgsVtbl, 11);

// One slot follows this method, so the total is 5 rather than 4.
MIRVAK_WV2_SLOT(ICoreWebView2ContentLoadingEventArgsVtbl, get_IsErrorPage, 3);
MIRVAK_WV2_SLOTS(ICoreWebView2ContentLoadingEventArgsVtbl, 5);

// The only method beyond the base three, hence a total of 4.
MIRVAK_WV2_SLOT(ICoreWebView2ProcessFailedEventArgsVtbl, get_ProcessFailedKind, 3);
MIRVAK_WV2_SLOTS(ICoreWebView2ProcessFailedEventArgsVtbl, 4);

#undef MIRVAK_WV2_SLOT
#undef MIRVAK_WV2_SLOTS

}  // namespace mirvak::shell::webview2::slots
