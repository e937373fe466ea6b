// A fixture of the include check, never compiled: the worker's bindings know nothing of the
// application's listing.
#include "Listing/ListingRows.hpp"
