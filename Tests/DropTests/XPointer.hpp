#pragma once
// The X server's pointer and modifier keys, moved, pressed and held through the XTest extension
// as a user's hands do: the events reach whichever X client's window is under the pointer. No X
// type leaks out of here, so Xlib's macros stay away from the tests' Qt code.

#include <QPoint>
#include <Qt>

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
    // Holds Ctrl and Shift down as given, letting go of the others.
    void hold(Qt::KeyboardModifiers keys);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    bool pressed_ = false;
    Qt::KeyboardModifiers held_;
};

} // namespace ferrowin::testing
