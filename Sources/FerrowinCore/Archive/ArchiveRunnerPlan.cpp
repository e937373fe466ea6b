/*
 * Turns a checked task header and its checked inputs into the command line for the archive tool,
 * and checks such an order on its own. make validates the header first because the later steps
 * rely on its count, parent and output name; then it picks bsdtar or zip and lays out the
 * arguments. It ends with the plan's own validate, which the worker contract also runs when a plan
 * is written and when it is read.
 */
#include "Archive/ArchiveRunnerPlan.hpp"

#include "Archive/ArchiveWorkerContract.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"

namespace ferrowin {
namespace {

std::string_view folderOf(std::string_view path) {
    return PathText::parentPart(path);
}

std::string_view nameOf(std::string_view path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    return path.substr(path.rfind('/') + 1);
}

} // namespace

const char* ArchiveRunnerPlan::path(Tool tool) {
    return tool == Tool::tar ? "/usr/bin/bsdtar" : "/usr/bin/zip";
}

const char* ArchiveRunnerPlan::name(Tool tool) {
    return tool == Tool::tar ? "tar" : "zip";
}

void ArchiveRunnerPlan::validate() const {
    std::size_t total = 0;
    bool valid = version == 1 && !arguments.empty() && arguments.size() <= maximumArguments;
    for (const auto& argument : arguments) {
        if (!valid)
            break;
        // The extra byte counts each argument's terminating NUL: "-xf" adds 4 to the total.
        total += argument.size() + 1;
        valid = argument.find('\0') == std::string::npos && total <= maximumArgumentBytes;
    }
    if (!valid)
        throw ServiceError("The archive tool arguments are invalid or too large.");
    if (!extraction)
        return;
    extraction->validate();
    // The grant and the arguments name the same paths twice. They must agree in order and number,
    // so a change to the extraction arguments in make has to be repeated here.
    const std::vector<std::string> expected{"-xf", extraction->input, "-C", extraction->output,
                                            "--no-same-owner"};
    if (tool != Tool::tar || arguments != expected)
        throw ServiceError("The bounded extraction arguments do not match their grant.");
}

ArchiveRunnerPlan ArchiveToolPlan::make(const ArchiveTaskHeader& header,
                                        const std::vector<ArchiveCapability>& inputs) {
    header.validate();
    if (std::int64_t(inputs.size()) != header.sourceCount)
        throw ServiceError("The archive selection is incomplete.");
    for (const auto& input : inputs)
        input.validate(false);
    const std::string output = header.output.path + "/" + header.outputName;
    ArchiveRunnerPlan plan;
    if (header.kind == ArchiveTaskHeader::Kind::extract) {
        // The header allows exactly one source for an extraction and the count check above matched
        // it, so front() exists.
        const auto& archive = inputs.front();
        if (archive.kind != ArchiveCapability::Kind::file)
            throw ServiceError("Extraction requires a resolved ordinary archive file.");
        if (header.expansionLimits) {
            ArchiveExtractionPlan extraction{archive.path, output, archive.resourceVersion,
                                             header.output.identity, *header.expansionLimits};
            extraction.validate();
            plan.extraction = std::move(extraction);
        }
        plan.tool = ArchiveRunnerPlan::Tool::tar;
        plan.arguments = {"-xf", archive.path, "-C", output, "--no-same-owner"};
    } else {
        // Only the last path component goes into the arguments, so an item outside the header's
        // parent would lose its folder: "/a/b/c.txt" becomes "./c.txt".
        for (const auto& input : inputs)
            if (folderOf(input.path) != header.parent)
                throw ServiceError("Select items in a single folder to compress together.");
        if (header.format == ArchiveFormat::tarXZ) {
            plan.tool = ArchiveRunnerPlan::Tool::tar;
            plan.arguments = {"-cJf", output, "--"};
        } else {
            plan.tool = ArchiveRunnerPlan::Tool::zip;
            plan.arguments = {"-q", "-r", "-y", output, "--"};
        }
        for (const auto& input : inputs)
            plan.arguments.push_back("./" + std::string(nameOf(input.path)));
    }
    plan.validate();
    return plan;
}

} // namespace ferrowin
