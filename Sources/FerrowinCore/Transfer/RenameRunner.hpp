#pragma once
// The runner of rename jobs: the item is published under its new name in its folder without
// overwriting, or, where the volume can only copy it there, copied and its proved original
// removed (MoveRunner); a rerun finds the committed name or resumes that removal.

#include "Transfer/TransferJobContext.hpp"

namespace ferrowin {

class MoveRunner;

class RenameRunner {
public:
    RenameRunner(TransferJobContext& context, MoveRunner& move)
        : context_(context), move_(move), job_(context.job()) {}

    void renameItem();

private:
    TransferJobContext& context_;
    MoveRunner& move_;
    Job& job_;
};

} // namespace ferrowin
