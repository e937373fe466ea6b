#pragma once
// The runner of new-folder, new-file and link jobs: a new item is staged under a hidden name
// recorded in "creation.json" and published without overwriting; a link is made under a hidden
// name of its own and published the same way. A rerun publishes the recorded staging item or
// finds the committed one.

#include "Transfer/TransferJobContext.hpp"

#include <string>

namespace ferrowin {

class CreationRunner {
public:
    explicit CreationRunner(TransferJobContext& context) : context_(context) {}

    void createItem();
    void linkItems();

private:
    std::string stageCreation(bool file, const std::string& record);
    std::string validateCreationStaging(bool file, const std::string& record,
                                        const std::string& target);

    TransferJobContext& context_;
};

} // namespace ferrowin
