/*
 * Holds the list's column table and produces the text a column shows for an item. The column key
 * ties these together: it finds the position in the table, the sort key and the branch that
 * formats the value, so a new column needs its key handled in each of them. Dates are worked out
 * against a moment passed in by the caller, which also sets the time zone.
 */
#include "Views/FileItemText.hpp"

#include "Model/PathHelpers.hpp"

#include "Browser/CountStatus.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/PermissionNames.hpp"
#include "Text/DateText.hpp"

#include <QLocale>

#include <cstdio>

namespace ferrowin {

// A column's position here is the index listColumnIndex answers, from 0 for "name" to 13 for
// "dateDeleted", so moving an entry changes the index of those around it.
const std::array<ListColumn, 14>& listColumns() {
    static const std::array<ListColumn, 14> columns{{
        {"name", "Name", 330},
        {"size", "Size", 90},
        {"type", "Type", 140},
        {"owner", "Owner", 120},
        {"group", "Group", 120},
        {"permissions", "Permissions", 100},
        {"location", "Location", 220},
        {"modified", "Modified", 150},
        {"modifiedTime", "Modified — Time", 170},
        {"accessed", "Accessed", 150},
        {"created", "Created", 150},
        {"detailedType", "Detailed Type", 140},
        {"originalLocation", "Original Location", 260},
        {"dateDeleted", "Date Deleted", 150},
    }};
    return columns;
}

bool isTrashColumn(std::string_view key) noexcept {
    return key == "originalLocation" || key == "dateDeleted";
}

int listColumnIndex(std::string_view key) {
    const auto& columns = listColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].key == key)
            return int(i);
    // An unknown key gives -1, which callers must check before indexing the table.
    return -1;
}

// Two columns show another column's value in a longer form and so sort by that column's key; the
// others use a sort key spelled like the column, if there is one.
std::optional<SortKey> listColumnSortKey(std::string_view key) {
    if (key == "modifiedTime")
        return SortKey::modified;
    if (key == "detailedType")
        return SortKey::type;
    return SortKeys::fromRawValue(key);
}

namespace FileViewText {
namespace {

// The views' locale for dates is the one their sizes and numbers follow; the C locale leaves
// the choice to the environment's.
std::string itemTextDate(const QDateTime& moment, text::DateStyle style) {
    const QString locale = QLocale().name();
    return text::formatDate(double(moment.toMSecsSinceEpoch()), style,
                            moment.timeZone().id().toStdString(),
                            locale == QLatin1String("C") ? std::string() : locale.toStdString());
}

std::string itemTextParentFolder(const std::string& path) {
    return PathText::deletingLastComponent(path);
}

} // namespace

std::string dateText(double seconds, bool detailed, const QDateTime& now) {
    // Multiplying before the cast keeps fractions of a second: 1.5 becomes 1500 ms. Taking the
    // zone from `now` puts both moments on the same calendar for the day comparisons below.
    const QDateTime moment =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), now.timeZone());
    if (detailed)
        return itemTextDate(moment, text::DateStyle::dateAndTime);
    const QDate day = moment.date();
    if (day == now.date())
        return L("Today at %@", itemTextDate(moment, text::DateStyle::time));
    // Calendar days count, not spans of 24 hours: at 00:10, a file changed at 23:50 twenty minutes
    // earlier reads as yesterday. Older and future days both fall through to the plain date.
    if (day == now.date().addDays(-1))
        return L("Yesterday at %@", itemTextDate(moment, text::DateStyle::time));
    return itemTextDate(moment, text::DateStyle::date);
}

std::string text(const FileItem& item, std::string_view key, bool detailedDates,
                 const QDateTime& now) {
    const auto& f = item.fields();
    if (key == "name")
        return ShownNames::visible(f.name);
    if (key == "size")
        return f.isDirectory ? std::string("—") : fileByteCount(f.size);
    if (key == "type")
        return Localization::fileType(f.type);
    // For a file ending in "pdf" this gives the type name followed by " (.pdf)"; a symbolic link
    // returns before its extension is looked at.
    if (key == "detailedType") {
        if (f.isSymlink)
            return L("Symbolic Link");
        std::string result = Localization::fileType(f.type);
        const std::string extension(PathText::extension(f.path));
        if (!extension.empty())
            result += " (." + extension + ")";
        return result;
    }
    // Without a resolved name the numeric id is shown, so the cell is not left blank; groups do
    // the same.
    if (key == "owner")
        return f.ownerName ? *f.ownerName : std::to_string(f.owner);
    if (key == "group")
        return f.groupName ? *f.groupName : std::to_string(f.group);
    if (key == "permissions")
        return PermissionNames::symbolic(f.permissions);
    if (key == "location")
        return itemTextParentFolder(f.path);
    if (key == "modified")
        return dateText(f.modified, detailedDates, now);
    // Passes true whatever detailedDates says, so this column keeps its time when the plain one
    // shows "Today" or only a date.
    if (key == "modifiedTime")
        return dateText(f.modified, true, now);
    if (key == "created")
        return dateText(f.created, detailedDates, now);
    if (key == "accessed")
        return dateText(f.accessed, detailedDates, now);
    // The folder an item of the Trash was trashed from, which a put back returns it to.
    if (key == "originalLocation")
        return f.trashOriginalPath ? itemTextParentFolder(*f.trashOriginalPath) : std::string();
    // An item without a recorded deletion date gets an empty cell instead of a date made from a
    // missing value.
    if (key == "dateDeleted")
        return f.trashDeletionDate ? dateText(*f.trashDeletionDate, detailedDates, now)
                                   : std::string();
    // A key that matches no branch gives empty text, not an error.
    return {};
}

std::string permissionsToolTip(const FileItem& item) {
    char octal[16];
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so mode
    // 0100644 prints as 0644. The text takes ten bytes with its terminator, as the dot is two
    // bytes in UTF-8, and so fits the buffer.
    std::snprintf(octal, sizeof octal, " · %04o\n", unsigned(item->permissions) & 07777u);
    return PermissionNames::symbolic(item->permissions) + octal + item->path;
}

} // namespace FileViewText
} // namespace ferrowin
