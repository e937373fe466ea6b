// The Trash, putting back, new items, links and permanent deletion end to end: "transfer" and
// "trash" requests through the probe to the test tree's real worker, which learns the home
// Trash from the XDG_DATA_HOME it is given; and the same Trash shared with trash-cli and gio.

#include "ProbeRun.hpp"
#include "TrashFixture.hpp"

#include "Deletion/TrashRestore.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace ferrowin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

// Runs a command with `input` on its standard input; its standard output.
std::string command(const std::string& line, const std::string& input = {}) {
    const std::string full = "printf '%s' '" + input + "' | (" + line + ") 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pipe)
        ::pclose(pipe);
    return output;
}

bool installed(const char* tool) {
    return ::access(("/usr/bin/" + std::string(tool)).c_str(), X_OK) == 0;
}

class WorkerTrash : public TrashFixture {
protected:
    // The helpers' home is the test's folder.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    void SetUp() override {
        TrashFixture::SetUp();
        ::setenv("TARNQUILL_STATE_DIR", root.c_str(), 1);
        ::setenv("HOME", folder.path().c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("TARNQUILL_STATE_DIR");
        TrashFixture::TearDown();
    }

    // Every event of one request through the probe.
    std::vector<WorkerEvent> probe(const WorkerRequest& request) {
        ProbeRun run(folder.path(), request, {});
        run.finish();
        return run.events;
    }
    WorkerEvent transfer(const Job& job) { return lastEventOf(folder.path(), job); }
    // The names the worker's "trash" listing shows.
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const auto& event : probe(WorkerRequest::make(Service::trash, "")))
            for (const auto& item : event.items.value_or(std::vector<FileItem>{}))
                names.push_back(item->name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WorkerTrash, TrashAndPutBackThroughTheRealWorkerInAPrivateHomeAndOnAVolume) {
    writeFile(source + "/a.txt", "a");
    makeFolder(source + "/folder/inner");
    std::vector<std::string> paths{source + "/a.txt", source + "/folder"};
    std::optional<TmpfsMount> volume;
    if (canMount()) {
        volume.emplace(folder.path());
        ASSERT_TRUE(volume->mounted());
        writeFile(volume->path() + "/v.txt", "v");
        paths.push_back(volume->path() + "/v.txt");
    }
    const WorkerEvent trashed = transfer(bound(Job::make(OperationKind::trash, paths, "")));
    ASSERT_EQ(trashed.kind, EventKind::completed) << trashed.message.value_or("");
    EXPECT_THAT(namesIn(trashFiles), ElementsAre("a.txt", "folder"));
    const auto shown = listed();
    EXPECT_THAT(shown, Contains("a.txt"));
    EXPECT_THAT(shown, Contains("folder"));
    // GIO shows no test mount as a volume the user browses, so the listing of volume Trashes is
    // covered by the layer's own test; here the item is where the volume's Trash keeps it.
    if (volume) {
        EXPECT_TRUE(
            present(volume->path() + "/.Trash-" + std::to_string(::getuid()) + "/files/v.txt"));
    }

    Job done = *trashed.job;
    std::vector<std::string> inTrash;
    for (const auto& pair : done.results)
        inTrash.push_back(pair.destination);
    const WorkerEvent back = transfer(TrashRestore::plan(inTrash, {done}));
    ASSERT_EQ(back.kind, EventKind::completed) << back.message.value_or("");
    for (const auto& path : paths)
        EXPECT_TRUE(present(path)) << path;
    EXPECT_THAT(listed(), IsEmpty());
}

TEST_F(WorkerTrash, TheTrashIsSharedWithTrashCliAndGio) {
    if (!installed("trash-list") || !installed("gio"))
        GTEST_SKIP() << "trash-cli (scripts/install-deps) or gio is missing";
    writeFile(source + "/ours.txt", "ours");
    const WorkerEvent trashed =
        transfer(bound(Job::make(OperationKind::trash, {source + "/ours.txt"}, "")));
    ASSERT_EQ(trashed.kind, EventKind::completed) << trashed.message.value_or("");
    EXPECT_THAT(command("trash-list"), HasSubstr(source + "/ours.txt"));
    command("cd '" + source + "' && trash-restore", "0\n");
    EXPECT_EQ(readFile(source + "/ours.txt"), "ours");
    EXPECT_THAT(namesIn(data + "/Trash/info"), IsEmpty());

    writeFile(source + "/by-gio.txt");
    writeFile(source + "/by-trash-put.txt");
    command("gio trash '" + source + "/by-gio.txt'");
    command("trash-put '" + source + "/by-trash-put.txt'");
    EXPECT_THAT(listed(), ElementsAre("by-gio.txt", "by-trash-put.txt"));
}

// Delete Permanently on one Trash item, then Empty Trash on the rest: each record goes with its
// item, so trash-cli lists nothing either.
TEST_F(WorkerTrash, DeletingTrashItemsRemovesTheirRecordsAndTrashCliAgrees) {
    if (!installed("trash-list"))
        GTEST_SKIP() << "trash-cli (scripts/install-deps) is missing";
    writeFile(source + "/ours.txt", "ours");
    makeFolder(source + "/folder/inner");
    writeFile(source + "/folder/inner/x.txt");
    writeFile(source + "/theirs.txt");
    const WorkerEvent trashed = transfer(
        bound(Job::make(OperationKind::trash, {source + "/ours.txt", source + "/folder"}, "")));
    ASSERT_EQ(trashed.kind, EventKind::completed) << trashed.message.value_or("");
    command("trash-put '" + source + "/theirs.txt'");
    ASSERT_THAT(namesIn(data + "/Trash/info"),
                ElementsAre("folder.trashinfo", "ours.txt.trashinfo", "theirs.txt.trashinfo"));

    const WorkerEvent one =
        transfer(bound(Job::make(OperationKind::remove, {trashFiles + "/ours.txt"}, "")));
    ASSERT_EQ(one.kind, EventKind::completed) << one.message.value_or("");
    EXPECT_THAT(namesIn(data + "/Trash/info"),
                ElementsAre("folder.trashinfo", "theirs.txt.trashinfo"));
    EXPECT_THAT(command("trash-list"), Not(HasSubstr("ours.txt")));

    const WorkerEvent all = transfer(bound(Job::make(
        OperationKind::remove, {trashFiles + "/folder", trashFiles + "/theirs.txt"}, "")));
    ASSERT_EQ(all.kind, EventKind::completed) << all.message.value_or("");
    EXPECT_THAT(namesIn(trashFiles), IsEmpty());
    EXPECT_THAT(namesIn(data + "/Trash/info"), IsEmpty());
    EXPECT_EQ(command("trash-list"), "");
}

TEST_F(WorkerTrash, NewItemsLinksAndPermanentDeletionThroughTheRealWorker) {
    const std::string into = folder / "into";
    makeFolder(into);
    const WorkerEvent folderMade =
        transfer(bound(Job::make(OperationKind::createFolder, {}, into, std::string("New"))));
    ASSERT_EQ(folderMade.kind, EventKind::completed) << folderMade.message.value_or("");
    const WorkerEvent fileMade =
        transfer(bound(Job::make(OperationKind::createFile, {}, into, std::string("n.txt"))));
    ASSERT_EQ(fileMade.kind, EventKind::completed) << fileMade.message.value_or("");
    const WorkerEvent linked =
        transfer(bound(Job::make(OperationKind::link, {into + "/n.txt"}, into)));
    ASSERT_EQ(linked.kind, EventKind::completed) << linked.message.value_or("");
    EXPECT_THAT(namesIn(into), ElementsAre("Link to n.txt", "New", "n.txt"));

    writeFile(into + "/New/inside.txt");
    const WorkerEvent deleted = transfer(
        bound(Job::make(OperationKind::remove, {into + "/New", into + "/Link to n.txt"}, "")));
    ASSERT_EQ(deleted.kind, EventKind::completed) << deleted.message.value_or("");
    EXPECT_THAT(namesIn(into), ElementsAre("n.txt"));
}

} // namespace
} // namespace ferrowin
