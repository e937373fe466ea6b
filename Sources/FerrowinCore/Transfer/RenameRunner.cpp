/*
 * Renames the job's first source within its folder, trying the ways to finish in a fixed order:
 * resume a removal, find a committed result, then publish anew. The order matters because a target
 * placed by an earlier run would otherwise be refused as an existing item.
 */
#include "Transfer/RenameRunner.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Publication/Checkpoint.hpp"
#include "Text/Unicode.hpp"
#include "Transfer/MoveRunner.hpp"
#include "Transfer/TransferSupport.hpp"

namespace ferrowin {

void RenameRunner::renameItem() {
    const auto invalid = [] { return ServiceError(ConflictNames::invalidFilenameMessage); };
    // The length counts UTF-16 units: 255 pass, 256 do not.
    if (job_.sources.empty() || !job_.name || !ConflictNames::valid(*job_.name) ||
        text::utf16Length(*job_.name) >= 256)
        throw invalid();
    const std::string& source = job_.sources.front();
    context_.setActiveSource(source);
    context_.validateOperationParents();
    const std::string target = Checkpoint::parentPath(source) + "/" + *job_.name;
    if (target == source)
        return;
    // A rename the volume could only make as a copy resumes as one.
    if (move_.resumeSourceRemoval(source))
        return;
    if (transfer::exists(move_.sourceRemovalPath(source))) {
        move_.copyAndRemove(source, target);
        job_.results = {context_.resultPair(source, target)};
        return;
    }
    // An earlier commit counts as done if it led to this target, the target still has the
    // committed signature and the source is gone.
    const auto earlier = context_.committed().find(source);
    if (earlier != context_.committed().end() && earlier->second.destination == target &&
        transfer::signatureAt(target) == earlier->second.destinationSignature &&
        !transfer::exists(source)) {
        job_.results = {context_.resultPair(source, target)};
        return;
    }
    if (transfer::exists(target))
        throw ServiceError("An item with that name already exists");
    // A false result from publish() leads to the copy instead.
    if (!context_.publish(source, source, target, true))
        move_.copyAndRemove(source, target);
    job_.results = {context_.resultPair(source, target)};
}

} // namespace ferrowin
