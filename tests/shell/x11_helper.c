/* Stand-ins for a desktop under Xvfb, for the window tests:
 *   x11_helper tray-host       owns the system tray selection until killed, so Qt sees a tray
 *   x11_helper close TITLE     asks the top-level window named TITLE to close (WM_DELETE_WINDOW)
 *   x11_helper wait TITLE MS   waits up to MS milliseconds for a window named TITLE to be mapped
 *   x11_helper gone TITLE MS   waits up to MS milliseconds until no window named TITLE is left
 *   x11_helper clipboard       prints the text the clipboard holds (UTF-8), as a paste would get it
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Window find_named(Display* d, Window w, const char* title) {
    char* name = NULL;
    XWindowAttributes attributes;
    /* The tray icon's window may carry the same name; the main window is the large one. */
    if (XFetchName(d, w, &name) && name) {
        int same = strcmp(name, title) == 0 && XGetWindowAttributes(d, w, &attributes) &&
                   attributes.width >= 200;
        XFree(name);
        if (same) return w;
    }
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) found = find_named(d, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

static int tray_host(Display* d) {
    Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(d, selection, owner, CurrentTime);
    if (XGetSelectionOwner(d, selection) != owner) return 1;
    /* Announce the new owner, as tray hosts do. */
    XClientMessageEvent ev = {0};
    ev.type = ClientMessage;
    ev.window = DefaultRootWindow(d);
    ev.message_type = XInternAtom(d, "MANAGER", False);
    ev.format = 32;
    ev.data.l[0] = CurrentTime;
    ev.data.l[1] = (long)selection;
    ev.data.l[2] = (long)owner;
    XSendEvent(d, DefaultRootWindow(d), False, StructureNotifyMask, (XEvent*)&ev);
    XFlush(d);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
    }
}

static int close_window(Display* d, const char* title) {
    Window w = find_named(d, DefaultRootWindow(d), title);
    if (!w) {
        fprintf(stderr, "no window named %s\n", title);
        return 1;
    }
    XClientMessageEvent ev = {0};
    ev.type = ClientMessage;
    ev.window = w;
    ev.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.format = 32;
    ev.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, (XEvent*)&ev);
    XSync(d, False);
    return 0;
}

static int wait_for_window(Display* d, const char* title, long ms, int shown) {
    for (long waited = 0; waited <= ms; waited += 50) {
        Window w = find_named(d, DefaultRootWindow(d), title);
        XWindowAttributes attributes;
        const int viewable =
            w && XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
        if (viewable == shown) return 0;
        usleep(50 * 1000);
    }
    fprintf(stderr, shown ? "no window named %s was shown\n" : "the window %s is still there\n",
            title);
    return 1;
}

/* Asks the clipboard's owner for its text and waits up to 5 s for the answer. */
static int print_clipboard(Display* d) {
    Window me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom into = XInternAtom(d, "BRINDLOW_PASTE", False);
    if (XGetSelectionOwner(d, clipboard) == None) {
        fprintf(stderr, "the clipboard is empty\n");
        return 1;
    }
    XConvertSelection(d, clipboard, utf8, into, me, CurrentTime);
    XFlush(d);
    for (int waited = 0; waited < 5000; waited += 10) {
        XEvent event;
        if (!XCheckTypedWindowEvent(d, me, SelectionNotify, &event)) {
            usleep(10 * 1000);
            continue;
        }
        if (event.xselection.property == None) break;
        Atom type;
        int format;
        unsigned long count, left;
        unsigned char* data = NULL;
        XGetWindowProperty(d, me, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &left, &data);
        if (data) {
            fwrite(data, 1, count, stdout);
            XFree(data);
        }
        return 0;
    }
    fprintf(stderr, "the clipboard's owner gave no text\n");
    return 1;
}

/* Windows come and go while the tree is walked; a vanished one is simply not the one sought. */
static int ignore_error(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    XSetErrorHandler(ignore_error);
    if (!d) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    if (argc == 2 && strcmp(argv[1], "tray-host") == 0) return tray_host(d);
    if (argc == 2 && strcmp(argv[1], "clipboard") == 0) {
        const int result = print_clipboard(d);
        XCloseDisplay(d);
        return result;
    }
    if (argc == 3 && strcmp(argv[1], "close") == 0) {
        const int result = close_window(d, argv[2]);
        XCloseDisplay(d);
        return result;
    }
    if (argc == 4 && (strcmp(argv[1], "wait") == 0 || strcmp(argv[1], "gone") == 0)) {
        const int result =
            wait_for_window(d, argv[2], strtol(argv[3], NULL, 10), strcmp(argv[1], "wait") == 0);
        XCloseDisplay(d);
        return result;
    }
    fprintf(
        stderr,
        "usage: x11_helper tray-host | clipboard | close TITLE | wait TITLE MS | gone TITLE MS\n");
    return 2;
}
