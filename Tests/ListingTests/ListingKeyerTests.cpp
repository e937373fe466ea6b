#include "Listing/ListingKeyer.hpp"

#include "Text/Collation.hpp"
#include "Text/ItemOrder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ferrowin {
namespace {

std::vector<FileItem> namedRows(int count, const std::string& stem) {
    std::vector<FileItem> rows;
    for (int n = 0; n < count; ++n)
        rows.push_back(FileItem::make("/d/" + stem + std::to_string(n * 7919 % count), n % 9 == 0,
                                      false, false, n, 0, 0, 0, 1000, 1000, 0644, "File"));
    return rows;
}

// The keyer's threads and a sort on this thread key the same rows at once, a drop and the
// keyer's end come while it keys, and a row edited after it was queued is copied first: every
// key kept is the key of its row's own name, and the sort is the plain one.
TEST(ListingKeyer, KeysMadeBesideASortAreTheKeysOfTheRowsNames) {
    const FileSortOrder order{SortKey::name, true, true};
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        auto rows = namedRows(20 * 256, drop ? "\u00fcber " : "IMG_");
        {
            ListingKeyer keyer;
            for (std::size_t first = 0; first < rows.size(); first += 256)
                keyer.add({rows.begin() + std::ptrdiff_t(first),
                           rows.begin() + std::ptrdiff_t(first + 256)},
                          CollatedText::name);
            rows[3].edit().name = "renamed";
            if (drop)
                keyer.dropPending();
            auto sorted = rows;
            sortItems(sorted, order);
            auto expected = rows;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const FileItem& a, const FileItem& b) {
                                 return ordered(order, a.fields(), b.fields());
                             });
            EXPECT_EQ(sorted, expected);
            keyer.add(namedRows(4 * 256, "late "), CollatedText::name);
        }
        for (const auto& row : rows)
            ASSERT_EQ(collationKey(row, CollatedText::name), text::collationKey(row->name))
                << row->path;
    }
}

} // namespace
} // namespace ferrowin
