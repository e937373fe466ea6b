// Orders 100,000 realistic file names with the name sort of the listings (sortItems: numeric-
// aware, localized collation, on one thread) and compares it with GNU sort ordering the same
// names under a UTF-8 collating locale, run as a child process in the same run.

#include "BenchSupport.hpp"
#include "Model/SortOrder.hpp"
#include "Text/ItemOrder.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Draws one list of names and hands it to both sides: to sortItems as FileItem objects already in
// memory, to the child process as a temporary text file with one name per line. The child's share
// therefore covers its start and the reading of that file, while ours covers the sort alone. The
// names, the file and the locale are all settled before bench::compare runs the two sides. The
// figures are printed only after the list left by our last run has passed a check of its order;
// otherwise the program returns 1.
extern char** environ;

namespace {

using namespace ferrowin;

constexpr std::size_t count = 100'000;

// Names as a home folder holds them: camera and screenshot names, numbered versions, words in
// several scripts and cases, accents, hidden files and names without extensions.
std::vector<std::string> realisticNames() {
    const std::array<const char*, 24> words{
        "Report",  "report", "Invoice", "notes",  "Budget", "Résumé",       "Ångström", "Über",
        "Projekt", "draft",  "Final",   "backup", "Mötley", "Crème brûlée", "Отчёт",    "Документ",
        "写真",    "資料",   "Τεύχος",  "Café",   "zebra",  "Apple",        "éclair",   "data"};
    const std::array<const char*, 14> extensions{".pdf", ".txt",    ".JPG", ".png",  ".docx",
                                                 ".mp3", ".tar.gz", ".md",  ".xlsx", ".HEIC",
                                                 ".zip", ".mov",    "",     ".swift"};
    // The fixed seed gives a build the same names in each run, so figures from different runs rest
    // on the same input.
    std::mt19937_64 random(20240611);
    // Yields a `const char*`, so an expression that joins two picks must start from a std::string.
    const auto pick = [&](auto& list) { return list[random() % list.size()]; };
    // From 0 to limit - 1 without leading zeros; limit must be above zero. Number(30) gives both
    // "v7" and "v12", which a numeric-aware order puts in that sequence and a plain character
    // order reverses.
    const auto number = [&](int limit) { return std::to_string(random() % limit); };
    std::vector<std::string> names;
    names.reserve(count);
    while (names.size() < count) {
        std::string name;
        // Duplicates are intended to stay: the last form has only 24 * 14 = 336 combinations for
        // about an eighth of the 100,000 draws, so the sort meets many equal names.
        switch (random() % 8) {
        case 0:
            name = "IMG_" + number(10000) + pick(extensions);
            break;
        case 1:
            name = "Screenshot 2024-0" + number(9) + "-1" + number(9) + " at " + number(24) + "." +
                   number(60) + "." + number(60) + ".png";
            break;
        case 2:
            name =
                std::string(pick(words)) + " " + pick(words) + " v" + number(30) + pick(extensions);
            break;
        case 3:
            name = std::string(pick(words)) + "_" + number(2030) + "_" + number(1000) +
                   pick(extensions);
            break;
        case 4:
            name = std::string(pick(words)) + " (" + number(12) + ")" + pick(extensions);
            break;
        case 5:
            name = "." + std::string(pick(words)) + "rc";
            break;
        case 6:
            name = "Track " + number(100) + " - " + pick(words) + ".mp3";
            break;
        default:
            name = std::string(pick(words)) + pick(extensions);
            break;
        }
        names.push_back(std::move(name));
    }
    return names;
}

bool localeInstalled(const std::string& name) {
    FILE* list = ::popen("locale -a 2>/dev/null", "r");
    if (!list)
        return false;
    char line[256];
    bool found = false;
    // Reads on to the end after a match, so that the command can write its whole list before the
    // pipe closes.
    while (std::fgets(line, sizeof line, list))
        found = found || std::string(line).starts_with(name);
    ::pclose(list);
    return found;
}

// en_US.UTF-8, generated when it is missing; C.UTF-8 when it cannot be.
std::string collatingLocale() {
    // `locale -a` spells the codeset "utf8", while the name returned for LC_ALL is written
    // "UTF-8"; the C library takes both as the same locale.
    if (localeInstalled("en_US.utf8"))
        return "en_US.UTF-8";
    std::fprintf(stderr, "sort: generating the en_US.UTF-8 locale\n");
    // A zero exit status is not enough: the list is read again to confirm that the locale can now
    // be found.
    if (std::system("localedef -i en_US -c -f UTF-8 -A /usr/share/locale/locale.alias "
                    "en_US.UTF-8 >/dev/null 2>&1") == 0 &&
        localeInstalled("en_US.utf8"))
        return "en_US.UTF-8";
    std::fprintf(stderr, "sort: en_US.UTF-8 is unavailable; GNU sort runs under C.UTF-8\n");
    return "C.UTF-8";
}

// Runs GNU sort on the file, single-threaded like our sort, its output discarded.
void runGnuSort(const std::string& input, const std::string& locale) {
    // This replaces the child's whole environment. LC_ALL overrides LANG and the other LC_
    // variables, so the caller's settings can't change the collation.
    std::vector<std::string> environment{"LC_ALL=" + locale, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Argument vectors take `char*`, hence these writable strings, which must outlive the spawn
    // call.
    std::string program = "sort", parallel = "--parallel=1", output = "-o", sink = "/dev/null",
                file = input;
    char* argv[] = {program.data(), parallel.data(), output.data(),
                    sink.data(),    file.data(),     nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, "sort", nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("sort");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sort: GNU sort failed\n");
        std::exit(1);
    }
}

} // namespace

int main() {
    const auto names = realisticNames();
    std::vector<FileItem> items;
    items.reserve(names.size());
    for (const auto& name : names) {
        FileItemFields f;
        f.name = name;
        f.path = "/Users/me/Documents/" + name;
        f.type = "File";
        items.push_back(FileItem(std::move(f)));
    }

    const auto input = (std::filesystem::temp_directory_path() /
                        ("ferrowin-sort-" + std::to_string(::getpid()) + ".txt"))
                           .string();
    {
        // The enclosing block closes the stream, and so flushes it, before sort opens the file.
        std::ofstream out(input, std::ios::binary);
        for (const auto& name : names)
            out << name << '\n';
    }
    const std::string locale = collatingLocale();

    const ItemOrder byName{{SortKey::name, true, true}};
    std::vector<FileItem> fresh, sorted;
    // Every run sorts items of its own, so that each makes the collation keys it compares.
    const bench::Side ours{[&] {
                               sortItems(fresh, byName.order);
                               bench::keep(fresh.front());
                               // Moving keeps the result for the later check without copying
                               // 100,000 items inside the timed part.
                               sorted = std::move(fresh);
                           },
                           [&] {
                               sorted.clear(); // the last run's items are freed here, untimed
                               fresh.clear();
                               fresh.reserve(items.size());
                               // Built from the fields instead of copying the item, so that the
                               // collation keys are still to be made when the sort starts.
                               for (const auto& item : items)
                                   fresh.push_back(FileItem(item.fields()));
                           }};
    const auto comparison = bench::compare(ours, {[&] { runGnuSort(input, locale); }});
    std::filesystem::remove(input);

    // Equal neighbours pass, since is_sorted fails only where a later item orders before the one
    // ahead of it. The temporary file is already gone by now, so a failure here doesn't leave it
    // behind.
    if (!std::is_sorted(sorted.begin(), sorted.end(), byName)) {
        std::fprintf(stderr, "sort: the result is out of order\n");
        return 1;
    }
    std::printf("sort: %zu names; first %s, last %s; GNU sort under %s\n", sorted.size(),
                sorted.front()->name.c_str(), sorted.back()->name.c_str(), locale.c_str());
    bench::printComparison("name sort vs GNU sort", comparison);
    bench::printResult("sort", comparison);
    return 0;
}
