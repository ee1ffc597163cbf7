/*
 * Runs a private Xvfb server and talks to it over plain XCB. start() has to succeed first: it puts
 * the new display in DISPLAY, and the two static helpers connect with a null display name, which
 * XCB resolves from that variable. Each helper opens a short-lived connection of its own and makes
 * a round trip to the server before closing it, so the server has handled its requests when it
 * returns.
 */
#include "testdisplay.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zrqtest {

namespace {

// only_if_exists is 0, so a name the server does not know yet gets a new atom; a failed request
// gives XCB_ATOM_NONE. XCB allocates the reply with malloc, hence free().
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

} // namespace

TestDisplay::~TestDisplay() {
    server_.terminate();
    // A server that is still running after these 3 seconds is killed by QProcess's own destructor.
    server_.waitForFinished(3000);
}

bool TestDisplay::start(const QString& screen) {
    // The server takes a free display number itself and writes it once it accepts clients, so
    // that no other test's or user's server is ever taken for this one. The caps only end waits
    // that would never end.
    server_.start("Xvfb",
                  {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    if (!server_.waitForStarted(60000)) return false;
    QByteArray number;
    // The number may arrive in pieces: "9" and then "9\n" mean display :99, and stopping at the
    // first piece would point DISPLAY at :9.
    while (!number.endsWith('\n')) {
        // Also false when the server exits without writing a number, so a failed start does not
        // wait for the cap.
        if (!server_.waitForReadyRead(120000)) {
            server_.kill();
            server_.waitForFinished();
            return false;
        }
        number += server_.readAllStandardOutput();
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", display_.toLatin1());
    return true;
}

void TestDisplay::setRootProperty(const QByteArray& name, const QByteArray& bytes) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t a = atom(c, name.constData());
    // Checked requests: the change is done before this connection closes.
    const xcb_void_cookie_t done =
        bytes.isEmpty() ? xcb_delete_property_checked(c, screen->root, a)
                        : xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, screen->root, a,
                                                      XCB_ATOM_CARDINAL, 8, uint32_t(bytes.size()),
                                                      bytes.constData());
    free(xcb_request_check(c, done));
    xcb_disconnect(c);
}

int TestDisplay::closeWindows(const QString& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    int asked = 0;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    const int n = tree ? xcb_query_tree_children_length(tree) : 0;
    xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < n; ++i) {
        // The length counts 32-bit units, so up to 4096 bytes of the title are read.
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], netName, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        const QString name =
            p ? QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p)),
                                  xcb_get_property_value_length(p))
              : QString();
        free(p);
        // A window without the property has an empty name, which only an empty `title` matches.
        if (!name.contains(title)) continue;
        xcb_client_message_event_t e;
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = children[i];
        e.type = protocols;
        e.data.data32[0] = deleteWindow;
        e.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        xcb_send_event(c, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&e));
        ++asked;
    }
    free(tree);
    xcb_flush(c);
    // The reply comes after the server has handled the events sent before it on this connection.
    // The windows themselves may still be open then.
    xcb_get_input_focus_reply_t* sync =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr); // a round trip
    free(sync);
    xcb_disconnect(c);
    return asked;
}

} // namespace zrqtest
