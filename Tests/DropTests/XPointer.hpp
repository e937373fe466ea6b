#pragma once
// The X server's pointer, moved and pressed through the XTest extension as a user's hand moves
// it: the events reach whichever X client's window is under it. No X type leaks out of here, so
// Xlib's macros stay away from the tests' Qt code.

#include <QPoint>

#include <memory>

namespace ferrowin::testing {

class XPointer {
public:
    XPointer();
    ~XPointer();
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // The display opened and the extension is there.
    bool usable() const noexcept;
    void moveTo(QPoint screen);
    void press(bool down);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    bool pressed_ = false;
};

} // namespace ferrowin::testing
