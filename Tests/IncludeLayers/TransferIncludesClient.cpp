// A fixture of the include check, never compiled: the transfer engine runs in the worker, which
// has no worker client.
#include "Client/WorkerClient.hpp"
