/*
 * Checks the job record through its life: its JSON form, the progress record that one copy sends
 * and another takes in, the table of state changes, the list that holds jobs, and the scheduler
 * that picks which to start. Jobs come from JSON text, from Job::make or from jobIn, and virtual
 * clocks make the expected times exact where they matter. The small types stored with a job, such
 * as file pairs and archive formats, are checked beside it. Expected failures are compared as
 * text, either "JsonError" or the message of the error.
 */
#include "Model/Job.hpp"
#include "Model/JobList.hpp"
#include "Model/QueueScheduler.hpp"
#include "RecordTesting.hpp"
#include "Runtime/Clock.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ferrowin {
namespace {

using namespace testing;

// Every one of the 39 members, in the order the record declares them.
constexpr const char* everyMember =
    R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"archive","state":"conflict",)"
    R"("sources":["/a/x","/a/y"],"duplicateItems":false,"sourceIdentities":{"/a/x":"1:2:32768"},)"
    R"("parentIdentities":{"/a":"1:1:16384"},"destination":"/b","destinationIdentity":"1:3:16384",)"
    R"("name":"Archive.zip","archiveFormat":"zip","permissionChange":{"mode":420,"mask":511},)"
    R"("renameEntries":[{"source":"/a/x","destination":"/a/z","identity":"1:2"}],)"
    R"("registerUndo":false,"groupedFolder":"/b/G","groupedFolderIdentity":"1:9:16384",)"
    R"("removeEmptyFolder":true,"hasStarted":true,"replacementApproved":true,)"
    R"("rollbackRequested":false,"retainedCopies":[{"source":"/a/x","destination":"/b/.x"}],)"
    R"("retainedCopyCount":3,"deletionIdentities":{"/b/x":"1:5:32768"},)"
    R"("creationOwnerTabID":"9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1B",)"
    R"("emptyFileSignatures":{"/b/x":"1:5:0:1:2"},"trashSignatures":{"/b/y":"1:6:0:1:2"},)"
    R"("bytes":10,"totalBytes":20,"items":1,"totalItems":2,"speed":1.5,"error":"Failed",)"
    R"("hiddenFromHistory":true,"warnings":["w1","w2"],"metadataWarningCount":4,)"
    R"("created":1700000000.25,"updated":1700000001.5,)"
    R"("results":[{"source":"/a/x","destination":"/b/x","replacedExisting":true}],)"
    R"("forceCopyMove":true})";

// The required members of a job, as key and JSON value, in their order.
std::vector<std::pair<std::string, std::string>> requiredMembers() {
    // The numbers are written the way the encoder writes them, so 0 and 1 have no decimal point
    // even for speed and the times. The strictness test relies on this when it compares an encoded
    // job with jobText().
    return {{"id", R"("0F8FAD5B-D9CB-469F-A165-70867728950E")"},
            {"kind", R"("copy")"},
            {"state", R"("queued")"},
            {"sources", R"(["/a"])"},
            {"destination", R"("/b")"},
            {"bytes", "0"},
            {"totalBytes", "0"},
            {"items", "0"},
            {"totalItems", "0"},
            {"speed", "0"},
            {"warnings", "[]"},
            {"created", "1"},
            {"updated", "2"},
            {"results", "[]"},
            {"forceCopyMove", "false"}};
}

// The required members with one replaced (or, with an empty value, left out) and one added.
std::string jobText(const std::string& key = {}, const std::string& value = {},
                    const std::string& extraKey = {}, const std::string& extraValue = {}) {
    // With no arguments the key is empty and matches no member, which gives the plain valid job.
    // jobText("results", "") leaves that member out, and jobText("items", "1.5") replaces its
    // value.
    std::string text = "{";
    for (auto [k, v] : requiredMembers()) {
        if (k == key)
            v = value;
        // An empty value marks a member to leave out; a JSON empty string would have to be passed
        // as two quotes.
        if (v.empty())
            continue;
        // The comma depends on the text so far, not on the position in the list, so the object
        // stays well formed when the first member, "id", is the one left out.
        text += (text.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
    }
    if (!extraKey.empty())
        text += ",\"" + extraKey + "\":" + extraValue;
    return text + "}";
}

TEST(Job, EveryMemberIsWrittenInDeclarationOrderAndReadBack) {
    const auto job = fromJson<Job>(everyMember);
    EXPECT_EQ(jsonOf(job), everyMember);
    // The round trip is compared as text, which covers the order of the members as well as their
    // values.
    EXPECT_EQ(jsonOf(roundTrip(job)), everyMember);
}

// A running job reports its counters and small records only; the parent keeps its own sources,
// bindings and results, and a request either side made stays made.
TEST(Job, AProgressRecordCarriesTheCountersAndIsTakenInWithoutTheRest) {
    const auto running = fromJson<Job>(everyMember);
    const Job record = running.progressRecord();
    // The record is a full Job, so required members that are not reported still appear with
    // neutral values: empty sources, destination and results, and forceCopyMove false. Optional
    // ones such as the name and the identities are simply absent. Kind and state are in the
    // record, but the receiver does not take them over.
    EXPECT_EQ(jsonOf(record),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"archive","state":"conflict",)"
              R"("sources":[],"destination":"","replacementApproved":true,)"
              R"("rollbackRequested":false,"retainedCopies":[{"source":"/a/x","destination":)"
              R"("/b/.x"}],"retainedCopyCount":3,"bytes":10,"totalBytes":20,"items":1,)"
              R"("totalItems":2,"speed":1.5,"warnings":["w1","w2"],"metadataWarningCount":4,)"
              R"("created":1700000000.25,"updated":1700000001.5,"results":[],)"
              R"("forceCopyMove":false})");

    // Kind and state differ on purpose from the record's archive and conflict, so the checks below
    // would notice if takeProgress copied them.
    Job queued = Job::make(OperationKind::copy, {"/a/x"}, "/b");
    queued.results = running.results;
    // The record says false for this flag. Taking it in must not withdraw a request made on the
    // receiving side while the record was under way.
    queued.rollbackRequested = true;
    queued.takeProgress(record);
    EXPECT_EQ(queued.sources, std::vector<std::string>{"/a/x"});
    EXPECT_EQ(queued.results, running.results);
    EXPECT_EQ(queued.kind, OperationKind::copy);
    EXPECT_EQ(queued.state, JobState::queued);
    // The opposite direction: the queued job never had this flag set, and the approval arrives
    // with the record. Together with the next check this shows that a true on either side wins.
    EXPECT_TRUE(queued.replacementApproved.value_or(false));
    EXPECT_TRUE(queued.rollbackRequested.value_or(false));
    EXPECT_EQ(queued.retainedCopyCount, 3);
    EXPECT_EQ(queued.warnings, running.warnings);
    // Ties the four counters into tuples, so one comparison covers them all.
    EXPECT_EQ(std::tie(queued.bytes, queued.totalBytes, queued.items, queued.totalItems),
              std::tie(running.bytes, running.totalBytes, running.items, running.totalItems));
    // The time of the last change comes from the record too; it is not stamped anew on arrival.
    EXPECT_EQ(queued.updated, running.updated);
}

TEST(Job, NewJobWritesTheFifteenRequiredMembersAndItsName) {
    VirtualClock clock(1700000000.5);
    // The clock is passed in, so that created and updated can be compared with an exact number.
    const auto job = Job::make(OperationKind::createFolder, {}, "/b", "New Folder", clock);
    EXPECT_EQ(job.state, JobState::queued);
    EXPECT_EQ(job.created, 1700000000.5);
    EXPECT_EQ(job.updated, 1700000000.5);
    // The id differs in each run, so it is spliced into the expected text. Optional members other
    // than the name are unset and therefore missing from it.
    EXPECT_EQ(jsonOf(job), R"({"id":")" + job.id.text() +
                               R"(","kind":"createFolder","state":"queued","sources":[],)"
                               R"("destination":"/b","name":"New Folder","bytes":0,"totalBytes":0,)"
                               R"("items":0,"totalItems":0,"speed":0,"warnings":[],)"
                               R"("created":1700000000.5,"updated":1700000000.5,"results":[],)"
                               R"("forceCopyMove":false})");
    const auto back = roundTrip(job);
    EXPECT_EQ(back.id, job.id);
    EXPECT_EQ(back.created, job.created);
    // Jobs made from the same arguments must still be distinct, as lists and the scheduler refer
    // to jobs by id.
    EXPECT_NE(Job::make(OperationKind::copy, {"/a"}, "/b").id,
              Job::make(OperationKind::copy, {"/a"}, "/b").id);
}

TEST(Job, DecodingIsStrictAboutRequiredMembersTypesAndNames) {
    struct Case {
        std::string text;
        bool decodes;
    };
    // A required member may be neither missing nor null, while null in an optional one is
    // accepted. Whole numbers are accepted for speed, but 1.5 is refused for a count, and text or
    // a number does not stand in for another type. Negative byte counts and an empty source list
    // pass, so decoding checks form and not sense. An id may be in lower case but must be
    // complete.
    const std::vector<Case> cases{
        {jobText(), true},
        {jobText("results", ""), false},
        {jobText("forceCopyMove", ""), false},
        {jobText("forceCopyMove", "null"), false},
        {jobText("id", ""), false},
        {jobText({}, {}, "duplicateItems", "null"), true},
        {jobText("state", R"("Paused")"), false},
        {jobText("state", R"("paused")"), true},
        {jobText("state", R"("done")"), false},
        {jobText("kind", R"("Copy")"), false},
        {jobText({}, {}, "archiveFormat", R"("tarxz")"), false},
        {jobText({}, {}, "archiveFormat", R"("tarXZ")"), true},
        {jobText("items", "1.5"), false},
        {jobText("speed", "1"), true},
        {jobText("bytes", "-1"), true},
        {jobText("bytes", R"("1")"), false},
        {jobText("forceCopyMove", "0"), false},
        {jobText("id", R"("0f8fad5b-d9cb-469f-a165-70867728950e")"), true},
        {jobText("id", R"("0F8FAD5B")"), false},
        {jobText("sources", "[]"), true},
        {jobText({}, {}, "somethingElse", "[1,2]"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeOutcome<Job>(c.text), c.decodes ? "accepted" : "JsonError") << c.text;

    EXPECT_FALSE(fromJson<Job>(jobText({}, {}, "duplicateItems", "null")).duplicateItems);
    EXPECT_EQ(fromJson<Job>(jobText("speed", "1")).speed, 1.0);
    // Unknown members are accepted but not kept: the job encodes to the same text as one that did
    // not have them.
    EXPECT_EQ(jsonOf(fromJson<Job>(jobText({}, {}, "somethingElse", "[1,2]"))), jobText());
}

TEST(JobState, TransitionsFollowTheTableAndStampTheUpdateTime) {
    using S = JobState;
    // Each state must be a key, even those without a way out, because the loops below take both
    // ends of a change from the keys. Seven states give 49 pairs, of which 15 are allowed; staying
    // in the same state is among the refused ones. A new state needs a row of its own to be
    // covered.
    const std::map<S, std::set<S>> allowed{
        {S::queued, {S::running, S::cancelled}},
        {S::running, {S::paused, S::conflict, S::completed, S::failed, S::cancelled}},
        {S::paused, {S::queued, S::cancelled}},
        {S::conflict, {S::running, S::paused, S::failed, S::cancelled}},
        {S::failed, {S::queued, S::cancelled}},
        {S::completed, {}},
        {S::cancelled, {}},
    };
    VirtualClock clock(1000);
    for (const auto& [from, nexts] : allowed)
        for (const auto& [to, ignored] : allowed) {
            // A new job for each pair, so that its creation time is the clock's present time and
            // an earlier change cannot influence the result.
            Job job = Job::make(OperationKind::copy, {"/a"}, "/b", std::nullopt, clock);
            // Set directly, because transition() would refuse to reach most states from queued in
            // one step.
            job.state = from;
            // Moves the clock on after creation; without this an updated stamp could not be told
            // from the original time.
            clock.advance(std::chrono::seconds(1));
            const auto result = outcome([&] { job.transition(to, clock); });
            const auto label =
                std::string(json::nameOf(from)) + " → " + std::string(json::nameOf(to));
            if (nexts.count(to)) {
                EXPECT_EQ(result, "accepted") << label;
                EXPECT_EQ(job.state, to);
                EXPECT_EQ(job.updated, clock.wallSeconds());
            } else {
                // A refused change must have no effect at all: the state and the time of the last
                // change stay as they were.
                EXPECT_EQ(result, "Invalid job transition: " + label);
                EXPECT_EQ(job.state, from);
                EXPECT_EQ(job.updated, job.created) << label;
            }
        }
    EXPECT_TRUE(terminal(S::completed));
    EXPECT_TRUE(terminal(S::cancelled));
    // A failed job can be queued again or cancelled, so it does not count as finished for good.
    EXPECT_FALSE(terminal(S::failed));
}

TEST(JobState, APausedJobRunsAgainOnlyThroughTheQueue) {
    VirtualClock clock(1000);
    Job job = Job::make(OperationKind::move, {"/a"}, "/b", std::nullopt, clock);
    job.state = JobState::paused;
    // The refused call comes before the clock moves; the two accepted ones then stamp 1000 + 2 =
    // 1002 and 1002 + 3 = 1005.
    EXPECT_EQ(outcome([&] { job.transition(JobState::running, clock); }),
              "Invalid job transition: paused → running");
    clock.advance(std::chrono::seconds(2));
    job.transition(JobState::queued, clock);
    EXPECT_EQ(job.updated, 1002);
    clock.advance(std::chrono::seconds(3));
    job.transition(JobState::running, clock);
    EXPECT_EQ(job.updated, 1005);
}

TEST(OperationKind, NamesAndArchiveFormats) {
    // The written names are part of the stored form. One differs from its enumerator: remove is
    // written as "delete", which C++ reserves as a keyword.
    const std::vector<std::pair<OperationKind, std::string>> kinds{
        {OperationKind::copy, "copy"},
        {OperationKind::move, "move"},
        {OperationKind::rename, "rename"},
        {OperationKind::batchRename, "batchRename"},
        {OperationKind::trash, "trash"},
        {OperationKind::remove, "delete"},
        {OperationKind::createFolder, "createFolder"},
        {OperationKind::createFile, "createFile"},
        {OperationKind::group, "group"},
        {OperationKind::archive, "archive"},
        {OperationKind::extract, "extract"},
        {OperationKind::restore, "restore"},
        {OperationKind::permissions, "permissions"},
        {OperationKind::link, "link"}};
    // Catches a kind that was added to the enum's names but not to this table. The value passed
    // only selects the type whose names are counted.
    ASSERT_EQ(jsonNames(OperationKind{}).size(), kinds.size());
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(jsonOf(kind), '"' + name + '"');
        EXPECT_EQ(json::valueNamed<OperationKind>(name), kind);
    }
    EXPECT_FALSE(json::valueNamed<OperationKind>("Delete"));

    EXPECT_EQ(fileExtension(ArchiveFormat::zip), ".zip");
    EXPECT_EQ(fileExtension(ArchiveFormat::tarXZ), ".tar.xz");
    EXPECT_EQ(title(ArchiveFormat::zip), "ZIP (.zip)");
    EXPECT_EQ(title(ArchiveFormat::tarXZ), "TAR (.tar.xz)");
    EXPECT_EQ(description(ArchiveFormat::zip), "Widely supported on macOS, Windows and Linux.");
    EXPECT_EQ(description(ArchiveFormat::tarXZ),
              "Smaller archives, with native support on macOS and Linux.");
    // The position in this array is fixed here, so reordering the formats breaks the test.
    EXPECT_EQ(allArchiveFormats[0], ArchiveFormat::zip);
    EXPECT_FALSE(json::valueNamed<ArchiveFormat>("tarxz"));
}

TEST(ArchiveNames, StemRemovesTheFirstMatchingSuffixOrTheLastExtension) {
    // Known archive suffixes go as a whole and in either case, so "Photos.TAR.GZ" becomes "Photos"
    // and not "Photos.TAR". This holds even if nothing remains, as for ".zip". Other names lose
    // their last extension, but a leading dot does not start one, so ".profile" stays whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Photos.TAR.GZ", "Photos"},  {"a.tgz", "a"},           {".zip", ""},
        {"backup.tar.zst", "backup"}, {"backup.tar", "backup"}, {"data.7Z", "data"},
        {"photo.jpg", "photo"},       {"x.tar.xz", "x"},        {"notes.rar", "notes"},
        {"README", "README"},         {"a.tbz2", "a"},          {".profile", ".profile"}};
    for (const auto& [name, stem] : cases)
        EXPECT_EQ(ArchiveNames::stem(name), stem) << name;
}

TEST(ArchiveFormat, ProposedNameKeepsTheFormatsWholeExtension) {
    // For "Photos.tar.xz" the plain name and number 1 are taken, so the search goes on to 2. The
    // number stands before the whole ".tar.xz", not between ".tar" and ".xz". "Photos.ZIP" keeps
    // the case of its extension in the new name.
    const std::set<std::string> taken{"Photos.tar.xz", "Photos (1).tar.xz", "Photos.ZIP", "a.zip"};
    const auto exists = [&](const std::string& name) { return taken.count(name) > 0; };
    EXPECT_EQ(proposedName(ArchiveFormat::tarXZ, "Photos.tar.xz", exists), "Photos (2).tar.xz");
    EXPECT_EQ(proposedName(ArchiveFormat::zip, "Photos.ZIP", exists), "Photos (1).ZIP");
    EXPECT_EQ(proposedName(ArchiveFormat::zip, "a.zip", exists), "a (1).zip");
    // An error from the existence check passes through to the caller. Treating it as "free" could
    // propose a name that is in use, and treating it as "taken" could keep the search going
    // without end.
    EXPECT_EQ(outcome([] {
                  proposedName(ArchiveFormat::zip, "a.zip",
                               [](const std::string&) -> bool { throw ServiceError("gone"); });
              }),
              "gone");
}

TEST(FilePair, JsonFormAndEquality) {
    FilePair full("/a/x", "/b/x");
    full.sourceSignature = "1:2:3:4:5";
    full.destinationSignature = "f";
    full.destinationIdentity = "1:7";
    full.destinationEntryIdentity = "1:7:32768";
    full.sourceParentIdentity = "1:1:16384";
    full.destinationParentIdentity = "1:6:16384";
    full.createdFileSignature = "c";
    // Set to false explicitly, so that the member is written; left unset it would be absent from
    // the text.
    full.replacedExisting = false;
    full.permissionMappingOrigin =
        PermissionMappingOrigin{*Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), "abc"};
    EXPECT_EQ(jsonOf(full),
              R"({"source":"/a/x","destination":"/b/x","sourceSignature":"1:2:3:4:5",)"
              R"("destinationSignature":"f","destinationIdentity":"1:7",)"
              R"("destinationEntryIdentity":"1:7:32768","sourceParentIdentity":"1:1:16384",)"
              R"("destinationParentIdentity":"1:6:16384","createdFileSignature":"c",)"
              R"("replacedExisting":false,"permissionMappingOrigin":)"
              R"({"jobID":"0F8FAD5B-D9CB-469F-A165-70867728950E","record":"abc"}})");
    EXPECT_EQ(roundTrip(full), full);

    // A required path has to be present but may be empty.
    EXPECT_EQ(fromJson<FilePair>(R"({"source":"","destination":"/b"})"), FilePair("", "/b"));
    FilePair withFalse("/a", "/b");
    withFalse.replacedExisting = false;
    // An explicit false and an unset value are different, both in equality and in the written
    // form.
    EXPECT_NE(withFalse, FilePair("/a", "/b"));
    // Two of the texts have faults only in the nested origin, a missing and a malformed job id;
    // either makes the whole pair fail.
    for (
        const char* text :
        {R"({"source":"/a"})", R"({"source":"/a","destination":null})",
         R"({"source":"/a","destination":"/b","permissionMappingOrigin":{"record":"r"}})",
         R"({"source":"/a","destination":"/b","permissionMappingOrigin":{"jobID":"x","record":"r"}})"})
        EXPECT_EQ(decodeOutcome<FilePair>(text), "JsonError") << text;
}

// Builds a job for the list and scheduler tests, each with an id of its own. The state is assigned
// directly, past the transition table, so a job can start in any state.
Job jobIn(JobState state, std::string destination = "/b", bool duplicating = false,
          std::optional<std::string> destinationIdentity = std::nullopt) {
    Job job = Job::make(OperationKind::copy, {"/a"}, std::move(destination));
    job.state = state;
    // Leaves the member unset for ordinary copies, rather than storing false.
    if (duplicating)
        job.duplicateItems = true;
    // No identity and an empty one are kept apart here; the scheduler test depends on that
    // difference.
    job.destinationIdentity = std::move(destinationIdentity);
    return job;
}

// The list saves what it holds now: a job changed after a save is written again with its change,
// a holder of the job from before keeps its own value, and the text is what a plain list of the
// same jobs encodes to, so the stored queue reads back as before.
TEST(JobList, EncodesWhatItHoldsNowAndAChangeLeavesEarlierHoldersAlone) {
    JobList list{fromJson<Job>(everyMember), jobIn(JobState::running), jobIn(JobState::queued)};
    EXPECT_EQ(JobList().encoded(), "[]");
    // Copies the jobs out of the list at each call, so every comparison is against what the list
    // holds at that moment.
    const auto plain = [&] { return std::vector<Job>(list.begin(), list.end()); };
    // Encoding once before the edits matters: the later comparisons then show that text from this
    // save is not used again for a job that has changed since.
    EXPECT_EQ(list.encoded(), json::encode(plain()));

    const Uuid running = list[1].id;
    // A second holder of the same job. The edit that follows has to put a changed copy into the
    // list, since writing in place would turn the held byte count from 0 to 7.
    const auto held = list.shared(running);
    list.edit(running)->bytes = 7;
    // Access by index gives a reference, access by id a pointer that is null when no job has that
    // id.
    list.edit(0).error = "Changed";
    EXPECT_EQ(held->bytes, 0);
    EXPECT_EQ(list[1].bytes, 7);
    EXPECT_EQ(list.encoded(), json::encode(plain()));
    EXPECT_EQ(json::decode<std::vector<Job>>(list.encoded()).at(0).error, "Changed");

    // Without another holder the job is changed where it is, not copied.
    const Job* before = &list[2];
    list.edit(list[2].id)->items = 3;
    EXPECT_EQ(&list[2], before);
    EXPECT_EQ(list.encoded(), json::encode(plain()));
    EXPECT_EQ(list.edit(Uuid::random()), nullptr);
}

TEST(QueueScheduler, StartsQueuedJobsWithinTheLimitAndOneDuplicatorPerFolder) {
    using S = JobState;
    struct Case {
        const char* name;
        std::vector<Job> jobs;
        std::int64_t limit;
        std::vector<std::size_t> started; // indexes into jobs
    };
    // The limit is brought into the range 1 to 4, and running and conflict jobs both use up
    // places: with limit 2, one of each leaves none. Duplicating jobs are also held to one per
    // folder. The folder's key is its identity if there is one, otherwise its path, so "/b" and
    // "/c" with identity 1:2:16384 count as the same folder. An identity that is present but empty
    // is used as it is and does not fall back to the path.
    const std::vector<Case> cases{
        {"empty", {}, 4, {}},
        {"limit 0 counts as 1", {jobIn(S::queued), jobIn(S::queued)}, 0, {0}},
        {"negative limit", {jobIn(S::queued), jobIn(S::queued)}, -3, {0}},
        {"limit 9 counts as 4",
         {jobIn(S::queued), jobIn(S::queued), jobIn(S::queued), jobIn(S::queued), jobIn(S::queued)},
         9,
         {0, 1, 2, 3}},
        {"full", {jobIn(S::running), jobIn(S::running), jobIn(S::queued)}, 2, {}},
        {"conflict occupies a slot",
         {jobIn(S::running), jobIn(S::conflict), jobIn(S::queued)},
         2,
         {}},
        {"in queue order", {jobIn(S::queued), jobIn(S::queued), jobIn(S::queued)}, 2, {0, 1}},
        {"other states never start",
         {jobIn(S::paused), jobIn(S::failed), jobIn(S::completed), jobIn(S::cancelled),
          jobIn(S::queued)},
         4,
         {4}},
        {"one duplicator per identity",
         {jobIn(S::queued, "/b", true, "1:2:16384"), jobIn(S::queued, "/c", true, "1:2:16384"),
          jobIn(S::queued)},
         4,
         {0, 2}},
        {"duplicator waits for an active one",
         {jobIn(S::running, "/b", true), jobIn(S::queued, "/b", true)},
         4,
         {}},
        {"a plain copy into a busy folder starts",
         {jobIn(S::running, "/b", true), jobIn(S::queued, "/b")},
         4,
         {1}},
        {"an empty identity is a key of its own",
         {jobIn(S::running, "/b", true), jobIn(S::queued, "/b", true, "")},
         4,
         {1}},
    };
    for (const auto& c : cases) {
        // Ids are new in each run, so the table names jobs by position and these are turned into
        // ids here. Comparing vectors also checks the order in which jobs are started.
        std::vector<Uuid> expected;
        for (auto i : c.started)
            expected.push_back(c.jobs[i].id);
        EXPECT_EQ(QueueScheduler::next(c.jobs, c.limit), expected) << c.name;
    }
}

TEST(BackendCapabilities, DefaultsAndStrictForm) {
    const BackendCapabilities defaults;
    const std::string text =
        R"({"supportsPause":true,"supportsResume":true,"supportsByteResumeAfterRestart":true,)"
        R"("supportsMetadata":true,"supportsAtomicMove":true,"supportsChecksums":false})";
    EXPECT_EQ(jsonOf(defaults), text);
    EXPECT_EQ(roundTrip(defaults), defaults);
    // Missing members are an error; the defaults of the struct do not fill them in.
    EXPECT_EQ(decodeOutcome<BackendCapabilities>(R"({"supportsPause":true})"), "JsonError");
    std::string numeric = text;
    // Turns the one false in the text into 0, which must not be read as a boolean.
    numeric.replace(numeric.find("false"), 5, "0");
    EXPECT_EQ(decodeOutcome<BackendCapabilities>(numeric), "JsonError");
}

} // namespace
} // namespace ferrowin
