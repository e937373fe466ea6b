#pragma once
// The sanitized test tree's check, from inside a confined helper, that each of its threads is
// bound by each Landlock domain the helper takes on.

namespace ferrowin::platform::sandbox {

// With testConfinementProbeVariable naming a file, every thread of this process tries to read
// that file and to create one beside it, and must be answered as the calling thread is; a
// thread answered otherwise ends the process with status 70 and a line on its standard error.
// Does nothing elsewhere. A process that cannot list its threads probes the calling one alone.
void probeEveryThread();

} // namespace ferrowin::platform::sandbox
