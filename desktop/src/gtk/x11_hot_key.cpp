#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "gtk/gtk_parts.h"

namespace desktop {

namespace {

constexpr unsigned wanted_mods = ControlMask | Mod1Mask;
constexpr unsigned checked_mods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The modifier bit that a key such as Num_Lock sits on, or 0.
unsigned modifier_of(Display* x, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(x, sym);
    if (code == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(x);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[mod * map->max_keypermod + k] == code) {
                mask = 1u << mod;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

bool X11HotKey::grab() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(x);
    keycode_ = XKeysymToKeycode(x, XK_f);
    if (keycode_ == 0) return false;
    const unsigned locks[] = {LockMask, modifier_of(x, XK_Num_Lock),
                              modifier_of(x, XK_Scroll_Lock)};
    lock_masks_ = locks[0] | locks[1] | locks[2];

    // Every combination of the lock keys, so that Caps Lock or Num Lock do not hide the key.
    gdk_x11_display_error_trap_push(display);
    for (unsigned combo = 0; combo < 8; ++combo) {
        unsigned mods = wanted_mods;
        for (unsigned i = 0; i < 3; ++i) {
            if (combo & (1u << i)) mods |= locks[i];
        }
        XGrabKey(x, keycode_, mods, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Another program holds the combination: run on without a hot key.
        gdk_x11_display_error_trap_push(display);
        XUngrabKey(x, keycode_, AnyModifier, root);
        gdk_x11_display_error_trap_pop_ignored(display);
        return false;
    }
    // A held key then repeats presses only, which the repeat filter drops.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x, True, &supported);
    gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
    return true;
}

GdkFilterReturn X11HotKey::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* hot_key = static_cast<X11HotKey*>(self);
    const XEvent* e = static_cast<const XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (e->xkey.keycode != hot_key->keycode_) return GDK_FILTER_CONTINUE;
    const bool press = e->type == KeyPress;
    // The release counts whatever the modifiers: they are often let go before the key.
    if (press && (e->xkey.state & ~hot_key->lock_masks_ & checked_mods) != wanted_mods) {
        return GDK_FILTER_CONTINUE;
    }
    if (auto state = hot_key->repeat_.on_key(press, e->xkey.time)) {
        if (press) hot_key->window_.set_input_time(static_cast<uint32_t>(e->xkey.time));
        (void)hot_key->queue_.send(HotKeyEvent{hot_key_id, *state});
    }
    return GDK_FILTER_REMOVE;
}

}  // namespace desktop
