#include "XPointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
    // A button left down would hold the server's pointer for the next test.
    if (pressed_ && usable())
        press(false);
}

bool XPointer::usable() const noexcept {
    int event = 0, error = 0, major = 0, minor = 0;
    return connection_->display &&
           XTestQueryExtension(connection_->display, &event, &error, &major, &minor);
}

void XPointer::moveTo(QPoint screen) {
    XTestFakeMotionEvent(connection_->display, -1, screen.x(), screen.y(), CurrentTime);
    XFlush(connection_->display);
}

void XPointer::press(bool down) {
    XTestFakeButtonEvent(connection_->display, 1, down ? True : False, CurrentTime);
    XFlush(connection_->display);
    pressed_ = down;
}

} // namespace ferrowin::testing
