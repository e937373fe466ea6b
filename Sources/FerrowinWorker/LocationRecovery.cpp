/*
 * Answers one request by looking up a job's recorded locations and turning the result into worker
 * events. The lookup calls back while it runs, so progress events precede the single result event.
 * The completion event is written last, and only if nothing threw before it.
 */
#include "FerrowinWorker/LocationRecovery.hpp"

#include "FerrowinWorker/Output.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/UserFolders/StateFolder.hpp"
#include "Publication/OperationLocations.hpp"
#include "Text/LanguageRules.hpp"

namespace ferrowin {
namespace {

std::string grouped(std::int64_t n) {
    return Localization::formattedInteger(n, Localization::currentLocale());
}

} // namespace

std::string unreadableLocationsMessage(std::int64_t count, std::int64_t unreadable) {
    return "Found " + grouped(count) + " recorded location" + (count == 1 ? "" : "s") +
           ". Some older operation details could not be read (" + grouped(unreadable) +
           "). More temporary copies may remain.";
}

void recoverLocations(const WorkerRequest& request, WorkerOutput& output) {
    // Checked before the job is dereferenced below, and before anything has been written.
    if (!request.job)
        throw ServiceError("Missing operation history");
    const auto recovery =
        OperationLocations::recover(*request.job, platform::checkpointRoot(),
                                    [&output] { output.output(WorkerEvent::progress()); });
    WorkerEvent event(EventKind::operationLocations);
    event.pairs = recovery.locations;
    event.retainedCopyCount = recovery.count;
    // With 0 unreadable records the event carries no message, even when locations were found.
    if (recovery.unreadable > 0)
        event.message = unreadableLocationsMessage(recovery.count, recovery.unreadable);
    output.output(event);
    output.output(WorkerEvent(EventKind::complete));
}

} // namespace ferrowin
