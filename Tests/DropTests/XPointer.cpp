/*
 * Sends synthetic pointer, button and key requests over one private X connection, flushing each
 * call so nothing waits in Xlib's buffer. The senders use the display unchecked, so usable() must
 * be true first. What is down is remembered, so the destructor can release it before the
 * connection closes.
 */
#include "XPointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <utility>

namespace ferrowin::testing {

struct XPointer::Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }
};

XPointer::XPointer() : connection_(std::make_unique<Connection>()) {}

XPointer::~XPointer() {
    // A button or a key left down would hold the server's pointer or keyboard for the next test.
    if (pressed_ && usable())
        press(false);
    if (held_ != Qt::NoModifier && usable())
        hold({});
}

bool XPointer::usable() const noexcept {
    int event = 0, error = 0, major = 0, minor = 0;
    return connection_->display &&
           XTestQueryExtension(connection_->display, &event, &error, &major, &minor);
}

void XPointer::moveTo(QPoint screen) {
    // Screen -1 means the one the pointer is on now.
    XTestFakeMotionEvent(connection_->display, -1, screen.x(), screen.y(), CurrentTime);
    XFlush(connection_->display);
}

void XPointer::press(bool down) {
    XTestFakeButtonEvent(connection_->display, 1, down ? True : False, CurrentTime);
    XFlush(connection_->display);
    pressed_ = down;
}

void XPointer::hold(Qt::KeyboardModifiers keys) {
    for (const auto& [modifier, symbol] :
         {std::pair{Qt::ControlModifier, XK_Control_L}, std::pair{Qt::ShiftModifier, XK_Shift_L}}) {
        // Only changes are sent: with Ctrl held, hold(Shift) releases Ctrl and then presses Shift,
        // while repeating hold(Shift) sends no key event.
        if (keys.testFlag(modifier) == held_.testFlag(modifier))
            continue;
        XTestFakeKeyEvent(connection_->display, XKeysymToKeycode(connection_->display, symbol),
                          keys.testFlag(modifier) ? True : False, CurrentTime);
    }
    XFlush(connection_->display);
    // Other modifiers are masked out because no key was pressed for them.
    held_ = keys & (Qt::ControlModifier | Qt::ShiftModifier);
}

} // namespace ferrowin::testing
