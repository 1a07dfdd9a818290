// Message boxes and the file chooser, each on a thread of its own, so that the main
// loop never runs nested inside a page's command and keeps serving the other windows.
// Their completions are carried back to the main thread.

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <thread>

#include "platform/failure_box.hpp"
#include "platform/windows/wide.hpp"
#include "shell/win32/main_loop.hpp"
#include "shell/win32/win32_backend.hpp"

namespace mirvak::shell::win32 {

namespace {

using platform::windows::to_utf8_lossy;
using platform::windows::to_wide;

// Info leaves the switch by break, so the last return serves it and any value outside the three
// listed kinds.
UINT icon_of(MessageKind kind) {
    switch (kind) {
        case MessageKind::Error:
            return MB_ICONERROR;
        case MessageKind::Warning:
            return MB_ICONWARNING;
        case MessageKind::Info:
            break;
    }
    return MB_ICONINFORMATION;
}

// The box disables its owner (from its own thread) until it closes.
void message_box_thread(HWND owner, UINT style, std::wstring title, std::wstring text,
                        std::function<void()> done) {
    // The thread is detached and outlives this call, so it owns copies of the texts. The lambda is
    // mutable because done is moved out of it at the end.
    std::thread([=, done = std::move(done)]() mutable {
        MessageBoxW(owner, text.c_str(), title.c_str(), style | MB_OK | MB_SETFOREGROUND);
        // A null owner skips this test, so an ownerless box posts its completion whenever it
        // closes.
        if (owner != nullptr && !IsWindow(owner)) {
            return;  // went with its owner: nobody waits for it any more
        }
        MainLoop::instance().post(std::move(done));
    }).detach();
}

// Gives nullopt when the dialog cannot be made, is cancelled or fails. A present but empty list
// means that no chosen item yielded a path. The calling thread must have COM initialised.
std::optional<std::vector<std::string>> run_file_dialog(HWND owner, const FileDialogSpec& spec) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
        return std::nullopt;
    }
    // The present options are read first, so that the flags below are added to the dialog's
    // defaults and do not replace them.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    options |= spec.directory ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    if (spec.multiple) {
        options |= FOS_ALLOWMULTISELECT;
    }
    dialog->SetOptions(options);
    if (!spec.title.empty()) {
        dialog->SetTitle(to_wide(spec.title).c_str());
    }
    // The filter texts must outlive SetFileTypes.
    std::vector<std::pair<std::wstring, std::wstring>> texts;
    for (const auto& filter : spec.filters) {
        std::wstring patterns;
        for (const auto& extension : filter.extensions) {
            // The first pattern gets no separator: the extensions png and jpg become
            // "*.png;*.jpg".
            patterns += (patterns.empty() ? L"*." : L";*.") + to_wide(extension);
        }
        // A filter without extensions would have an empty pattern, so it is left out.
        if (!patterns.empty()) {
            texts.emplace_back(to_wide(filter.name), std::move(patterns));
        }
    }
    std::vector<COMDLG_FILTERSPEC> filters;
    // These entries point into the strings of texts, which must be complete by now: a later
    // insertion could move the strings and leave the pointers dangling.
    for (const auto& [name, patterns] : texts) {
        filters.push_back({name.c_str(), patterns.c_str()});
    }
    if (!spec.directory && !filters.empty()) {
        dialog->SetFileTypes(UINT(filters.size()), filters.data());
    }

    std::optional<std::vector<std::string>> chosen;
    IShellItemArray* items = nullptr;
    // Show blocks until the dialog closes and reports a cancel as a failure code, so a cancel
    // leaves chosen without a value.
    if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResults(&items))) {
        DWORD count = 0;
        items->GetCount(&count);
        chosen.emplace();
        for (DWORD i = 0; i < count; ++i) {
            IShellItem* item = nullptr;
            PWSTR path = nullptr;
            if (SUCCEEDED(items->GetItemAt(i, &item)) &&
                SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen->push_back(to_utf8_lossy(path));
                // The shell allocated the path with the COM task allocator, and the list already
                // holds its own UTF-8 text.
                CoTaskMemFree(path);
            }
            // Tested apart from the path, because an item may have been obtained even though its
            // path was not.
            if (item != nullptr) {
                item->Release();
            }
        }
        items->Release();
    }
    dialog->Release();
    return chosen;
}

}  // namespace

void Win32Backend::open_file_dialog(
    NativeWindow* owner, FileDialogSpec spec,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
    // The handle is taken before the thread starts, so the thread never touches the NativeWindow
    // itself.
    HWND owner_hwnd = owner != nullptr ? window_handle(*owner) : nullptr;
    std::thread([owner_hwnd, spec = std::move(spec), done = std::move(done)]() mutable {
        // The shell's file dialog needs a single-threaded apartment, and a new thread has none
        // yet.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        auto chosen = run_file_dialog(owner_hwnd, spec);
        // Only a successful initialisation may be balanced. The dialog was released inside
        // run_file_dialog, before COM goes away.
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
        // If the owner was destroyed meanwhile, done is dropped without being called.
        if (owner_hwnd != nullptr && !IsWindow(owner_hwnd)) {
            return;
        }
        MainLoop::instance().post([done = std::move(done), chosen = std::move(chosen)]() mutable {
            done(std::move(chosen));
        });
    }).detach();
}

void Win32Backend::message_dialog(NativeWindow* owner, MessageKind kind,
                                  std::optional<std::string> title, std::string message,
                                  std::function<void()> done) {
    HWND owner_hwnd = owner != nullptr ? window_handle(*owner) : nullptr;
    std::wstring caption = title ? to_wide(*title) : std::wstring();
    // A missing title and an empty one both fall back to the owner's title; without an owner the
    // caption stays empty.
    if (caption.empty() && owner_hwnd != nullptr) {
        caption = to_wide(owner->title());
    }
    message_box_thread(owner_hwnd, icon_of(kind), std::move(caption), to_wide(message),
                       std::move(done));
}

void Win32Backend::error_box(std::string title, std::string message, std::function<void()> closed) {
    // Owned by no window: which windows wait for it is the caller's choice.
    message_box_thread(nullptr, MB_ICONERROR, to_wide(title), to_wide(message), std::move(closed));
}

void Win32Backend::failure_box(std::string_view title, std::string_view message) {
    platform::show_failure_box(title, message);
}

}  // namespace mirvak::shell::win32
