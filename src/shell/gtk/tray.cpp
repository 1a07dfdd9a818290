// The tray icon: a status icon in the desktop's notification area with one menu.
// GtkStatusIcon is the GTK facility that reports left clicks to the program.

#include "shell/gtk/gtk_backend.hpp"

namespace mirvak::shell::gtk {

// Puts a status icon with a menu on the desktop and passes clicks on either to the callbacks in
// the tray's spec. create_tray fills one TrayState and gives its bare address to the signals and
// the menu items, so the state must live as long as they can fire. It reaches the backend's tray_
// once everything has been built; before that, an early return destroys it, which is why the
// destructor accepts a missing icon or menu. The state owns one reference to each widget object.
struct TrayState {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    app::TraySpec spec;

    ~TrayState() {
        if (menu != nullptr) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
        if (icon != nullptr) {
            g_object_unref(icon);
        }
    }
};

namespace {

// Each menu item has its own, freed by the closure's destroy notify when the signal is
// disconnected or the item goes.
struct MenuItemData {
    TrayState* tray;
    std::string id;
};

// GDK counts 1 as left, 2 as middle and 3 as right; extra buttons, such as 8, are reported as
// Middle too.
app::MouseButton button_of(guint button) {
    switch (button) {
        case 1:
            return app::MouseButton::Left;
        case 3:
            return app::MouseButton::Right;
        default:
            return app::MouseButton::Middle;
    }
}

// gtk_status_icon_position_menu places the menu beside the icon and expects that icon as the user
// data, hence tray->icon after it.
void popup_menu(TrayState* tray, guint button, guint32 time) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(tray->menu), nullptr, nullptr, gtk_status_icon_position_menu,
                   tray->icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Serves both press and release. GDK sends a double click as press, release, press, double press,
// release, so the handler sees Down, Up, Down, DoubleClick, Up. FALSE lets GTK go on, which it
// must do to raise "popup-menu" for the right button.
gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<TrayState*>(data);
    app::TrayIconEvent reported;
    reported.button = button_of(event->button);
    switch (event->type) {
        case GDK_BUTTON_PRESS:
            reported.state = app::MouseButtonState::Down;
            break;
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
            reported.kind = app::TrayIconEvent::Kind::DoubleClick;
            reported.state = app::MouseButtonState::Down;
            break;
        case GDK_BUTTON_RELEASE:
            reported.state = app::MouseButtonState::Up;
            break;
        default:
            return FALSE;
    }
    if (tray->spec.on_icon_event) {
        tray->spec.on_icon_event(reported);
    }
    // The left button's menu opens on release, after the handler saw the whole click;
    // a menu opened on the press would take the release away from the icon.
    if (event->type == GDK_BUTTON_RELEASE && event->button == 1 && tray->spec.menu_on_left_click) {
        // Button 0 tells GTK that no held button opened the menu, as the left one has just been
        // released.
        popup_menu(tray, 0, event->time);
    }
    return FALSE;
}

void on_popup_menu(GtkStatusIcon*, guint button, guint activate_time, gpointer data) {
    popup_menu(static_cast<TrayState*>(data), button, activate_time);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<MenuItemData*>(data);
    if (item->tray->spec.on_menu_event) {
        item->tray->spec.on_menu_event({item->id});
    }
}

}  // namespace

// On failure the local state frees what was built, and a tray already in tray_ stays in place.
Result<void, std::string> GtkBackend::create_tray(app::TraySpec spec,
                                                  const TrayIdentity& identity) {
    auto tray = std::make_shared<TrayState>();
    tray->spec = std::move(spec);

    tray->menu = gtk_menu_new();
    // A new widget's reference is floating; sinking it makes the state the owner that the
    // destructor's unref relies on.
    g_object_ref_sink(tray->menu);
    for (const auto& entry : tray->spec.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_item_activate), new MenuItemData{tray.get(), entry.id},
            [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
    }
    // For a menu this shows the items but not the menu itself, which waits for popup_menu.
    gtk_widget_show_all(tray->menu);

    // The view borrows the spec's bytes, four per pixel in RGBA order, without taking them over.
    // The copy below owns its pixels, so the icon does not depend on the spec's buffer.
    GdkPixbuf* view = gdk_pixbuf_new_from_data(tray->spec.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               kWindowIconSide, kWindowIconSide,
                                               kWindowIconSide * 4, nullptr, nullptr);
    GdkPixbuf* image = view != nullptr ? gdk_pixbuf_copy(view) : nullptr;
    if (view != nullptr) {
        g_object_unref(view);
    }
    if (image == nullptr) {
        return fail(std::string("cannot make the icon image"));
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    tray->icon = gtk_status_icon_new_from_pixbuf(image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(image);
    if (tray->icon == nullptr) {
        return fail(std::string("cannot create the status icon"));
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_title(tray->icon, identity.title.c_str());
    gtk_status_icon_set_name(tray->icon, identity.identifier.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray.get());
    g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray.get());
    g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(on_popup_menu), tray.get());
    // Moving the pointer leaves the state at the same address, so the signal data set above stays
    // valid.
    tray_ = std::move(tray);
    return {};
}

}  // namespace mirvak::shell::gtk
