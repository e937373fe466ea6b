/*
 * Builds the text of the status bar. countStatus joins the item count, the selected count and the
 * size of the selected files with a middle dot, and returns early once a part does not apply.
 * statusLine uses the same separator to fold a text of several lines into one.
 */
#include "Browser/CountStatus.hpp"

#include "Model/Localization.hpp"
#include "Text/LanguageRules.hpp"

#include <QLocale>

namespace ferrowin {

std::string fileByteCount(std::int64_t bytes) {
    // Qt's formatter has one word for every count of bytes.
    if (bytes == 1)
        return L("1 byte");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
}

std::string countStatus(std::int64_t items, std::int64_t selected,
                        const std::optional<SelectedFileSizeSummary>& size) {
    std::string text = Localization::count("items.count", items, Localization::bundle(),
                                           Localization::currentLocale());
    if (selected <= 0)
        return text;
    text += L(" · Selected: %@", QLocale().toString(qlonglong(selected)).toStdString());
    if (!size || !size->hasSizeInformation())
        return text;
    std::string sizeText;
    // A sum that is only a lower bound is marked "At least"; with no known file size the byte
    // count is left out altogether.
    if (size->knownFileCount != 0)
        sizeText =
            (size->isLowerBound() ? L("At least ") : std::string()) + fileByteCount(size->bytes);
    else
        sizeText = L("Size unknown");
    return text + L(" · Files: %@", sizeText);
}

std::string statusLine(std::string_view text) {
    std::string line;
    // Empty lines add no separator: "a\n\nb" gives "a · b". At the last line end is text.size(),
    // so start passes it and the loop stops.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            line += (line.empty() ? "" : " · ") + std::string(text.substr(start, end - start));
        start = end + 1;
    }
    return line;
}

} // namespace ferrowin
