// The command projections of selected rows: action, operation and properties selections, fed
// from an in-memory listing.

#include "Projections/ListingProjections.hpp"

#include "Listing/ListingRows.hpp"
#include "Model/ServiceError.hpp"
#include "SelectionTestRows.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ferrowin {
namespace {

// Builds listing rows in memory, feeds them to the selection builders and compares what comes back
// with written-out results. The helper project drives the action builder and operate the operation
// builder, both one row at a time before finish, while PropertiesSelectionHeader takes its rows as
// one list. Rows are tied together by identity text of the form "1:inode:type": a child's parent
// identity equals the entry identity of its folder, so the children of a folder with inode 3 carry
// "1:3:16384".
std::string entryID(int inode, unsigned type) {
    return "1:" + std::to_string(inode) + ":" + std::to_string(type);
}

// Kind 'd' is a folder, 'l' a link, 'p' a package that also has the directory flag, and another
// letter gives a regular file. The flags and the type inside the entry identity come from the same
// letter, so they agree. The parent is folderID whatever the path says; under replaces it where
// the real parent matters.
FileItem row(const std::string& path, char kind, int inode = 2, std::string type = "File") {
    FileItemFields f;
    f.path = path;
    f.name = path.substr(path.rfind('/') + 1);
    f.isDirectory = kind == 'd' || kind == 'p';
    f.isSymlink = kind == 'l';
    if (kind == 'p')
        f.isPackage = true;
    f.entryIdentity = entryID(inode, f.isDirectory ? S_IFDIR : kind == 'l' ? S_IFLNK : S_IFREG);
    f.parentIdentity = folderID;
    f.type = std::move(type);
    return FileItem(std::move(f));
}

// The children vector runs parallel to the rows and may be shorter: rows past its end are included
// without a number. With five rows, {nullopt, 7, nullopt, 2} numbers rows 1 and 3 and leaves row 4
// plain.
ListingActionSelection project(ListingActionProjection projection, const ListingRows& rows,
                               const std::vector<std::optional<std::int64_t>>& children = {}) {
    ListingActionBuilder builder(projection, SelectionSummaryContext{"/d", "/d"});
    for (std::int64_t i = 0; i < rows.count(); ++i)
        builder.include(rows[i], static_cast<std::size_t>(i) < children.size()
                                     ? children[static_cast<std::size_t>(i)]
                                     : std::nullopt);
    return builder.finish();
}

using Targets = std::vector<ListingOpenTarget>;
using Kind = ListingOpenTarget::Kind;
using Strings = std::vector<std::string>;

TEST(ListingActionSelection, EmptySelectionForEveryProjection) {
    // Walks the enum by value from 0 to minimumPath, so a projection with a value above
    // minimumPath would not be visited.
    for (int p = 0; p <= static_cast<int>(ListingActionProjection::minimumPath); ++p) {
        const auto result = project(static_cast<ListingActionProjection>(p), ListingRows{});
        EXPECT_TRUE(result.paths.empty() && result.values.empty() && result.opening.empty());
        EXPECT_FALSE(result.item);
        EXPECT_EQ(result.summary.count, 0);
    }
}

TEST(ListingActionSelection, ProjectsValuesInTheirOrder) {
    // The input is deliberately not in path order, which separates the projections that sort from
    // those that keep the order of inclusion. z and c are plain folders; the package a.app and the
    // link ln stay out of both navigation results.
    const ListingRows rows{row("/d/b.txt", 'f'), row("/d/z", 'd', 3), row("/d/a.app", 'p', 4),
                           row("/d/c", 'd', 5), row("/d/ln", 'l', 6)};
    using P = ListingActionProjection;
    EXPECT_EQ(project(P::orderedPaths, rows).values,
              (Strings{"/d/b.txt", "/d/z", "/d/a.app", "/d/c", "/d/ln"}));
    EXPECT_EQ(project(P::filenames, rows).values, (Strings{"b.txt", "z", "a.app", "c", "ln"}));
    // A package keeps its extension in the stem, while the file b.txt loses it.
    EXPECT_EQ(project(P::filenameStems, rows).values, (Strings{"b", "z", "a.app", "c", "ln"}));
    EXPECT_EQ(project(P::navigationPaths, rows).values, (Strings{"/d/c", "/d/z"}));
    EXPECT_EQ(project(P::orderedNavigationPaths, rows).values, (Strings{"/d/z", "/d/c"}));
    EXPECT_EQ(project(P::paths, rows).paths.size(), 5u);
    // The paths projection fills the paths member and leaves values empty, unlike orderedPaths.
    EXPECT_TRUE(project(P::paths, rows).values.empty());
    EXPECT_EQ(project(P::minimumPath, rows).item, rows[2]);
    // With five rows there is no single item; the next check has one row and gets it back.
    EXPECT_FALSE(project(P::single, rows).item);
    EXPECT_EQ(project(P::single, ListingRows{rows[3]}).item, rows[3]);
    EXPECT_EQ(project(P::first, rows).item, rows[2]);
    // An extra item of an expanded folder comes before every listing row, the smallest first.
    EXPECT_EQ(project(P::first, rows, {std::nullopt, 7, std::nullopt, 2}).item, rows[3]);
}

TEST(ListingActionSelection, OpeningStopsAtTheFirstFolderOrLink) {
    using P = ListingActionProjection;
    // In path order the folder /d/a comes first and ends the walk, so the files b and c never
    // become targets.
    EXPECT_EQ(
        project(P::opening, ListingRows{row("/d/b", 'f'), row("/d/a", 'd', 3), row("/d/c", 'f', 4)})
            .opening,
        (Targets{{Kind::folder, "/d/a"}}));
    // The row numbered 0 belongs to an expanded folder and leads, although /d/x/e is the greatest
    // path. The unnumbered files follow in path order, a before c.
    EXPECT_EQ(project(P::opening,
                      ListingRows{row("/d/c", 'f'), row("/d/a", 'f', 3), row("/d/x/e", 'f', 4)},
                      {std::nullopt, std::nullopt, 0})
                  .opening,
              (Targets{{Kind::file, "/d/x/e"}, {Kind::file, "/d/a"}, {Kind::file, "/d/c"}}));
    // A package opens as a file, so the walk goes on past it. The link is added as the last target
    // and the folder /d/r is not reached.
    EXPECT_EQ(project(P::opening,
                      ListingRows{row("/d/p.app", 'p'), row("/d/q", 'l', 3), row("/d/r", 'd', 4)})
                  .opening,
              (Targets{{Kind::file, "/d/p.app"}, {Kind::link, "/d/q"}}));
}

TEST(ListingActionSelection, CancellationWhileWalkingReturnsNothing) {
    ListingActionBuilder builder(ListingActionProjection::opening,
                                 SelectionSummaryContext{"/d", "/d"});
    // Two rows are needed for the walk to ask the callback a second time, which is when it throws.
    // The exception has to pass through finish unchanged.
    builder.include(row("/d/a", 'f'));
    builder.include(row("/d/b", 'f', 3));
    int asked = 0;
    EXPECT_THROW(builder.finish([&] {
        if (++asked == 2)
            throw std::runtime_error("cancelled");
    }),
                 std::runtime_error);
}

// With excluding set, items lying beneath another selected folder are left out of the sources.
ListingOperationSelection operate(const std::vector<FileItem>& items, bool excluding) {
    ListingOperationBuilder builder(SelectionSummaryContext{"/d", "/d"});
    for (const auto& item : items)
        builder.include(item);
    return builder.finish(excluding);
}

// Changes the parent identity alone, so a row can be tied to a chosen folder by passing that
// folder's entry identity.
FileItem under(const std::string& path, char kind, int inode, const std::string& parent) {
    auto item = row(path, kind, inode);
    item.edit().parentIdentity = parent;
    return item;
}

TEST(ListingOperationSelection, KeepsTopLevelSourcesSorted) {
    struct Case {
        std::vector<FileItem> items;
        bool excluding;
        Strings sources;
    };
    const auto a = under("/a", 'd', 3, "1:2:16384");
    // The first case collapses a chain of three to /a. In the second, /a is a link, so it does not
    // cover /a/b. In the third, the root covers /x. The fourth shows that /ab is no ancestor of
    // /abc/d, since a shared prefix must end at a slash. The last keeps both items but still sorts
    // them.
    const std::vector<Case> cases{
        {{a, under("/a/b", 'd', 4, entryID(3, S_IFDIR)),
          under("/a/b/c", 'f', 5, entryID(4, S_IFDIR))},
         true,
         {"/a"}},
        {{under("/a", 'l', 3, "1:2:16384"), under("/a/b", 'f', 4, entryID(3, S_IFDIR))},
         true,
         {"/a", "/a/b"}},
        {{under("/", 'd', 2, "1:2:16384"), under("/x", 'f', 4, "1:2:16384")}, true, {"/"}},
        {{under("/ab", 'd', 3, "1:2:16384"), under("/abc/d", 'f', 4, entryID(9, S_IFDIR))},
         true,
         {"/ab", "/abc/d"}},
        {{under("/b", 'f', 3, "1:2:16384"), under("/a", 'd', 4, "1:2:16384")}, false, {"/a", "/b"}},
    };
    for (const auto& c : cases) {
        const auto result = operate(c.items, c.excluding);
        EXPECT_EQ(result.sources, c.sources);
        // Paths and the summary count the whole selection; sources and their identities cover what
        // is left after descendants are dropped.
        EXPECT_EQ(result.paths.size(), c.items.size());
        EXPECT_EQ(result.sourceIdentities.size(), c.sources.size());
        EXPECT_EQ(result.summary.count, static_cast<std::int64_t>(c.items.size()));
    }
}

TEST(ListingOperationSelection, BindingsForTheJobsSources) {
    const auto result = operate({row("/d/b", 'f', 3), row("/d/a", 'f', 4)}, true);
    const auto same = result.bindings({"/d/a", "/d/b"});
    EXPECT_EQ(same.entries, result.sourceIdentities);
    // A subset of the sources is accepted and gets bindings for itself alone. Entries are keyed by
    // item path, parents by the path of the containing folder.
    const auto reordered = result.bindings({"/d/b"});
    EXPECT_EQ(reordered.entries, (IdentityMap{{"/d/b", entryID(3, S_IFREG)}}));
    EXPECT_EQ(reordered.parents, (IdentityMap{{"/d", folderID}}));
    EXPECT_TRUE(result.bindings({}).entries.empty());
    const auto incomplete =
        "The selected file details are incomplete. Refresh the folder and select the items again.";
    // A repeated path and a path outside the selection are refused with the same message.
    for (const Strings& bad : {Strings{"/d/a", "/d/a"}, Strings{"/d/a", "/d/zz"}}) {
        try {
            result.bindings(bad);
            ADD_FAILURE() << bad.back();
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.message(), incomplete);
        }
    }
}

TEST(PropertiesSelectionHeader, SharedTypeSingleItemAndBindings) {
    const auto one = PropertiesSelectionHeader::make({row("/d/a", 'f', 3, "Text")});
    EXPECT_EQ(one.commonType, "Text");
    EXPECT_EQ(one.singleItem, row("/d/a", 'f', 3, "Text"));
    EXPECT_EQ(one.sourceIdentities->at("/d/a"), entryID(3, S_IFREG));
    EXPECT_FALSE(one.bindingFailure);

    // The first and last types match, so the "Image" in the middle has to be noticed for the
    // common type to be dropped.
    const auto mixed = PropertiesSelectionHeader::make(
        {row("/d/a", 'f', 3, "Text"), row("/d/b", 'f', 4, "Image"), row("/d/c", 'f', 5, "Text")});
    EXPECT_FALSE(mixed.commonType);
    EXPECT_FALSE(mixed.singleItem);
    EXPECT_EQ(mixed.paths, (Strings{"/d/a", "/d/b", "/d/c"}));

    // A missing entry identity leaves the bindings out without reporting a failure, whereas the
    // missing parent identity below yields no bindings and a failure text.
    auto bare = row("/d/x", 'f', 6);
    bare.edit().entryIdentity.reset();
    const auto noIdentity = PropertiesSelectionHeader::make({bare});
    EXPECT_FALSE(noIdentity.sourceIdentities);
    EXPECT_FALSE(noIdentity.bindingFailure);
    auto unbound = row("/d/y", 'f', 7);
    unbound.edit().parentIdentity.reset();
    const auto failed = PropertiesSelectionHeader::make({unbound, row("/d/z", 'f', 8)});
    EXPECT_FALSE(failed.sourceIdentities);
    EXPECT_TRUE(failed.bindingFailure && !failed.bindingFailure->empty());
    EXPECT_EQ(PropertiesSummaryItem(row("/d/a", 'f', 3, "Text")),
              PropertiesSummaryItem("/d/a", "a", "Text"));
}

} // namespace
} // namespace ferrowin
