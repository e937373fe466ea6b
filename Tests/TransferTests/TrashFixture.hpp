#pragma once
// What the Trash, creation and link tests share: a private home Trash (XDG_DATA_HOME), jobs
// bound to what is on disk now, and the engine run in process or killed in a child at a step.

#include "KilledChild.hpp"
#include "TransferFixture.hpp"

#include <cstdlib>

namespace ferrowin::testing {

class TrashFixture : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string root = folder / "checkpoints";
    std::string data = folder / "data";
    std::string trashFiles = folder / "data/Trash/files";
    std::string source = folder / "source";

    void SetUp() override {
        makeFolder(root);
        makeFolder(source);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    EngineRun run(const Job& job, NativeTransfer::Options options = {}) {
        EngineRun result;
        result.run(job, root, std::move(options));
        return result;
    }
    // The job run in a child killed at `step`; whether that step was reached.
    bool killedAt(const Job& job, std::string_view step) {
        return killedInChild([&] {
            NativeTransfer::Options options;
            options.observer = [step](std::string_view reached) {
                if (reached == step)
                    killHere();
            };
            EngineRun().run(job, root, options);
        });
    }
};

} // namespace ferrowin::testing
