// A fixture of the include check, never compiled: the records carry texts without ICU.
#include "Text/Collation.hpp"
