// A library the late-binding tests reach only through stubs: its function takes integer,
// floating-point and variadic arguments, so a stub that lost any argument register shows.
#include <cstdarg>

extern "C" double ferrowin_late_probe(int count, double scale, const char* text, ...) {
    va_list arguments;
    va_start(arguments, text);
    double sum = text[0];
    for (int i = 0; i < count; ++i)
        sum += (i % 2 == 0 ? va_arg(arguments, int) : va_arg(arguments, double)) * scale;
    va_end(arguments);
    return sum;
}
