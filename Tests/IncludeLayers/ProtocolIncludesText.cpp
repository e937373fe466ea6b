// A fixture of the include check, never compiled: the protocol, which every helper links,
// needs no Unicode tables.
#include "Text/Unicode.hpp"
