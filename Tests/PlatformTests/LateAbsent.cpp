// A library the late-binding tests call through stubs whose path names no file.
extern "C" int ferrowin_late_absent(int value) {
    return value;
}
