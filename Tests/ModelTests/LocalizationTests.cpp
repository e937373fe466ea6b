/*
 * Checks how interface texts are found, filled in and counted, where the resource folder is looked
 * for, and how the chosen language is stored. The fixtures write small tables or a settings file
 * into a temporary folder; a bundle opened there picks its language from a list of preferences and
 * is then passed to the text and count functions. Other tests use the table beside the program or
 * the one named by the build. The test of counted phrases needs a process in which ICU is not
 * loaded yet.
 */
#include "Model/AppLanguage.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "TemporaryFolder.hpp"
#include "Text/LanguageRules.hpp"

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;

// Provides three languages whose plural forms differ in number: English with two, Polish with four
// and Arabic with six. Polish has only a plural table, which must be enough for the language to be
// offered.
class LocalizationTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Most values differ from their keys, so a successful lookup can be told from falling back
        // to the key.
        folder.write("Test.bundle/en.lproj/Localizable.strings",
                     "\"Move %@ to %@\" = \"Move %@ into %@\";\n"
                     "\"Reorder %@ %@\" = \"Second %2$@, first %1$@\";\n"
                     "\"100% done\" = \"100% done\";\n"
                     "\"Trash\" = \"Bin\";\n");
        folder.write("Test.bundle/en.lproj/Localizable.stringsdict",
                     "\"items.count\" = { one = \"%lld item\"; other = \"%lld items\"; };\n");
        // The doubled backslash puts the escape \U00f3 itself into the file, so the reader of the
        // table has to decode it. The Arabic word further down is written as the actual
        // characters, which covers the other way.
        folder.write("Test.bundle/pl.lproj/Localizable.stringsdict",
                     "\"items.count\" = { one = \"%lld element\"; few = \"%lld elementy\";\n"
                     "  many = \"%lld element\\U00f3w\"; other = \"%lld elementu\"; };\n");
        folder.write(
            "Test.bundle/ar.lproj/Localizable.stringsdict",
            "\"items.count\" = { zero = \"zero %lld\"; one = \"one %lld\"; two = \"two %lld\";\n"
            "  few = \"few %lld\"; many = \"many %lld\"; other = \"other %lld\"; };\n");
        folder.write("Test.bundle/ar.lproj/Localizable.strings",
                     "\"Trash\" = \"\u0633\u0644\u0629\";\n");
    }

    // The languages are in order of preference; the bundle settles on one that it has a table for.
    LocalizationBundle open(std::vector<std::string> languages) {
        return LocalizationBundle::open(folder.path() / "Test.bundle", languages);
    }

    TemporaryFolder folder;
};

TEST_F(LocalizationTable, TextLooksUpAndFormats) {
    const auto en = open({"en"});
    // Numbered placeholders choose an argument by position, so "%2$@" with A and B gives B.
    // Without arguments a text is returned untouched, which keeps both "100% done" and the
    // placeholder in "Only %@". With arguments "%%" becomes a single percent sign, and a
    // placeholder without an argument becomes empty, hence the space at the end of "Too few one ".
    struct Case {
        std::string key;
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {"Trash", {}, "Bin"},
        {"Move %@ to %@", {"a.txt", "Work"}, "Move a.txt into Work"},
        {"Reorder %@ %@", {"A", "B"}, "Second B, first A"},
        {"Missing %@ and %@", {"x", "y"}, "Missing x and y"}, // the key itself is the format
        {"Missing key", {}, "Missing key"},
        {"100% done", {}, "100% done"}, // no arguments: not formatted
        {"50%% of %@", {"it"}, "50% of it"},
        {"Only %@", {}, "Only %@"},
        {"Too few %@ %@", {"one"}, "Too few one "}, // never reads past the arguments
        {"%d of %@", {"x"}, "%d of x"},             // only texts are filled in
    };
    for (const auto& c : cases)
        EXPECT_EQ(Localization::text(c.key, c.arguments, en), c.expected) << c.key;
}

TEST_F(LocalizationTable, CountedPhrasesFollowTheInterfaceLanguage) {
    // ICU is loaded by the first text that needs it, not by the start of every process.
    const std::string icu = "libicui18n.so." U_ICU_VERSION_SHORT;
    // RTLD_NOLOAD returns a handle only for a library that is already in the process and does not
    // load it. The check has to come before the first count() below.
    EXPECT_EQ(dlopen(icu.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    const auto en = open({"en-US"});
    const auto pl = open({"pl"});
    const auto ar = open({"ar"});
    ASSERT_EQ(pl.language(), "pl");
    // The bundle's language chooses the plural form and the number locale only the digits. Polish
    // shows why the last digits matter: 3 and 22 take "few", 5 and 25 take "many". Arabic 3 is
    // "few" with either locale, but is written with a different digit for ar_EG.
    struct Case {
        const LocalizationBundle* bundle;
        std::int64_t n;
        std::string numberLocale, expected;
    } cases[] = {
        {&en, 1, "en_US", "1 item"},
        {&en, 2, "en_US", "2 items"},
        {&en, 0, "en_US", "0 items"},
        {&pl, 1, "pl_PL", "1 element"},
        {&pl, 3, "pl_PL", "3 elementy"},
        {&pl, 5, "pl_PL", "5 element\u00f3w"},
        {&pl, 22, "pl_PL", "22 elementy"},
        {&pl, 25, "pl_PL", "25 element\u00f3w"},
        {&ar, 0, "en_US", "zero 0"},
        {&ar, 1, "en_US", "one 1"},
        {&ar, 2, "en_US", "two 2"},
        {&ar, 3, "en_US", "few 3"},
        {&ar, 11, "en_US", "many 11"},
        {&ar, 100, "en_US", "other 100"}, // Latin digits from a Latin-digit user locale
        {&ar, 3, "ar_EG", "few \u0663"},  // Arabic-Indic digits from an Egyptian one
    };
    for (const auto& c : cases)
        EXPECT_EQ(Localization::count("items.count", c.n, *c.bundle, c.numberLocale), c.expected)
            << c.bundle->language() << " " << c.n;
    // A counted key without an entry is used as its own format, as in text().
    EXPECT_EQ(Localization::count("unknown.count %lld", 4, en, "en_US"), "unknown.count 4");
    void* loaded = dlopen(icu.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    // Each successful dlopen adds a reference, even with RTLD_NOLOAD, so this one is given back.
    if (loaded)
        dlclose(loaded);
}

TEST_F(LocalizationTable, LanguageOfTheBundle) {
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    } cases[] = {
        {{"pl-PL", "en"}, "pl"},
        {{"nb-NO"}, "en"},
        {{"de", "ar"}, "ar"},
        {{}, "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.preferred).language(), c.expected);
    // A folder that is itself a language's table has that language.
    EXPECT_EQ(LocalizationBundle::open(folder.path() / "Test.bundle/ar.lproj", {"en"}).language(),
              "ar");
    EXPECT_EQ(open({"ar"}).entry("Trash") ? *open({"ar"}).entry("Trash") : "",
              "\u0633\u0644\u0629");

    // The entry has no value. Opening must fail with an error rather than yield a table with
    // entries silently missing.
    folder.write("Broken.bundle/en.lproj/Localizable.strings", "\"a\" = ");
    EXPECT_THROW(LocalizationBundle::open(folder.path() / "Broken.bundle", {"en"}), ServiceError);
}

TEST(Localization, WritingDirectionAndIsolation) {
    for (const char* rtl : {"ar", "he", "ur"})
        EXPECT_TRUE(Localization::isRightToLeft(rtl)) << rtl;
    for (const char* ltr : {"en", "pl", "pt-BR", "zh", "ja"})
        EXPECT_FALSE(Localization::isRightToLeft(ltr)) << ltr;
    // The argument is wrapped in U+2066 and U+2069, the Unicode marks that begin and end a
    // left-to-right isolate. They keep a file name in Hebrew or Arabic from reordering the
    // sentence around it, and they are added to an empty name as well.
    EXPECT_EQ(Localization::fileArgument(""), "\u2066\u2069");
    EXPECT_EQ(Localization::fileArgument("\u05e9.txt"), "\u2066\u05e9.txt\u2069");
}

TEST(Localization, KindWords) {
    // This process reads the core's English table beside it, as every test program does.
    EXPECT_EQ(Localization::fileType("File"), "File");
    EXPECT_EQ(Localization::fileType("Folder"), "Folder");
    EXPECT_EQ(Localization::fileType("PNG image"), "PNG image");
    EXPECT_EQ(L("Copy %@", "a"), "Copy a");
}

TEST(Localization, BundleFolderOfAnExecutable) {
    TemporaryFolder folder;
    const auto app = folder.path() / "Ferrowin.app";
    folder.write("Ferrowin.app/Contents/MacOS/Ferrowin", "");
    // A German table alone does not make the application the bundle to use; the English one
    // decides.
    folder.write("Ferrowin.app/Contents/Resources/de.lproj/Localizable.strings", "");
    // Without an English table the core's resource bundle is used, also by a helper.
    const auto core = app / "Contents/Resources/Ferrowin_FerrowinCore.bundle";
    EXPECT_EQ(Localization::bundleFolder(app / "Contents/MacOS/Ferrowin"), core);
    // The helper's file was not created, so the answer rests on the path of the executable and not
    // on its being there.
    EXPECT_EQ(Localization::bundleFolder(app / "Contents/Helpers/FerrowinWorker"), core);
    // The same calls now give another answer, so the folder must be examined at each call and the
    // first result not remembered.
    folder.write("Ferrowin.app/Contents/Resources/en.lproj/Localizable.strings", "");
    EXPECT_EQ(Localization::bundleFolder(app / "Contents/MacOS/Ferrowin"), app);
    EXPECT_EQ(Localization::bundleFolder(app / "Contents/Helpers/FerrowinWorker"), app);
    // Outside a bundle: beside the executable.
    EXPECT_EQ(Localization::bundleFolder(folder.path() / "build/tool"),
              folder.path() / "build/Ferrowin_FerrowinCore.bundle");
}

// The table that the build puts into the application bundle: it reads, every entry keeps the
// placeholders of its key, and every counted key has an English singular and plural.
TEST(Localization, ShippedEnglishTable) {
    const auto bundle = LocalizationBundle::open(FERROWIN_CORE_BUNDLE, {"en"});
    ASSERT_EQ(bundle.language(), "en");
    // Guards the loop below, which would pass without checking anything if the table were empty.
    ASSERT_GT(bundle.strings().size(), 100u);
    // Matches both "%@" and the numbered "%1$@". Only the number of matches is compared, so an
    // entry may put its arguments in another order than its key.
    const std::regex placeholder("%(\\d+\\$)?@");
    const auto placeholders = [&](const std::string& s) {
        return std::distance(std::sregex_iterator(s.begin(), s.end(), placeholder),
                             std::sregex_iterator());
    };
    for (const auto& [key, value] : bundle.strings())
        EXPECT_EQ(placeholders(key), placeholders(value)) << key;
    for (const char* key :
         {"items.count", "operations.count", "updated.items", "rename.items", "rename.conflicts",
          "checking.files", "delete.items", "trash.items", "destination.items", "enclosed.items",
          "selected.items", "removed.items"}) {
        const auto found = bundle.plurals().find(key);
        ASSERT_NE(found, bundle.plurals().end()) << key;
        EXPECT_TRUE(found->second.contains("one") && found->second.contains("other")) << key;
        EXPECT_NE(Localization::count(key, 1, bundle, "en_US"),
                  Localization::count(key, 2, bundle, "en_US"))
            << key;
    }
    EXPECT_EQ(Localization::count("items.count", 1, bundle, "en_US"), "1 item");
    // The grouping comma comes from the en_US number locale, not from the table.
    EXPECT_EQ(Localization::count("items.count", 1234, bundle, "en_US"), "1,234 items");
}

class Language : public ::testing::Test {
protected:
    // Must be declared before defaults, whose initializer reads its path; members are initialized
    // in the order of their declaration.
    TemporaryFolder folder;
    UserDefaults defaults{folder.path()};
    static constexpr std::string_view domain = "nl.pmorvik.tarnquill.app";

    // Writes the settings file directly and not through UserDefaults, so tests can also supply
    // content that save() would not produce, such as text that is not JSON.
    void store(const std::string& json) { folder.write(std::string(domain) + ".json", json); }
};

TEST_F(Language, CasesAndGroups) {
    ASSERT_EQ(AppLanguages::allCases().size(), 29u);
    EXPECT_EQ(AppLanguages::allCases().front(), AppLanguage::system);
    EXPECT_EQ(AppLanguages::rawValue(AppLanguage::ptBR), "pt-BR");
    EXPECT_EQ(AppLanguages::fromRawValue("pt-BR"), AppLanguage::ptBR);
    // Raw values are matched by exact case here. The selection test below accepts the looser
    // "pt_br", so reading the stored setting has to allow for other spellings first.
    EXPECT_EQ(AppLanguages::fromRawValue("pt-br"), std::nullopt);
    EXPECT_EQ(AppLanguages::title(AppLanguage::el),
              "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
    EXPECT_EQ(AppLanguages::title(AppLanguage::system), "Follow the system");
    // Raw values must be unique and readable back for each language, since the stored setting
    // holds nothing else to identify the choice.
    for (const auto language : AppLanguages::allCases())
        EXPECT_EQ(AppLanguages::fromRawValue(AppLanguages::rawValue(language)), language);
    const auto& groups = AppLanguages::pickerGroups();
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].languages.size(), 18u);
    EXPECT_EQ(groups[4].title, "East and Southeast Asia");
}

TEST_F(Language, Selection) {
    // Underscores and lower case are tolerated, and a tag without an exact match falls back to its
    // language, so "pt-PT" gives pt while "pt-BR" keeps its own case. An unsupported language, an
    // empty list, a value of the wrong type and a file that cannot be parsed all mean following
    // the system, without an error.
    struct Case {
        std::string stored;
        AppLanguage expected;
    } cases[] = {
        {R"({"AppleLanguages":["pt-BR","en"]})", AppLanguage::ptBR},
        {R"({"AppleLanguages":["pt_br"]})", AppLanguage::ptBR},
        {R"({"AppleLanguages":["nb-NO"]})", AppLanguage::system},
        {R"({"AppleLanguages":["en_GB","fr"]})", AppLanguage::en},
        {R"({"AppleLanguages":["zh-Hans"]})", AppLanguage::zh},
        {R"({"AppleLanguages":["pt-PT"]})", AppLanguage::pt},
        {R"({"AppleLanguages":[]})", AppLanguage::system},
        {R"({"AppleLanguages":"fr"})", AppLanguage::system},
        {R"({"AppleLanguages":[3]})", AppLanguage::system},
        {R"({"Other":1})", AppLanguage::system},
        {"not json", AppLanguage::system},
    };
    // Has to run before the first store(), while the settings file does not exist.
    EXPECT_EQ(AppLanguages::selection(defaults, domain), AppLanguage::system); // no file
    for (const auto& c : cases) {
        store(c.stored);
        EXPECT_EQ(AppLanguages::selection(defaults, domain), c.expected) << c.stored;
    }
}

TEST_F(Language, SaveKeepsTheOtherEntries) {
    // The other entries carry nested values, a fraction and an escaped slash, to show that they
    // survive a save by value. The text may change: "a\/b" is the same string as "a/b" and comes
    // back in the shorter form.
    store(R"({"AppleLanguages":["de"],"window.frame":{"x":[1,2.5,"a\/b"]},"zoom":80})");
    AppLanguages::save(AppLanguage::fr, defaults, domain);
    EXPECT_EQ(AppLanguages::selection(defaults, domain), AppLanguage::fr);
    auto stored = defaults.persistentDomain(domain);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("AppleLanguages"), R"(["fr"])");
    EXPECT_EQ(stored->at("window.frame"), R"({"x":[1,2.5,"a/b"]})");
    EXPECT_EQ(stored->at("zoom"), "80");

    AppLanguages::save(AppLanguage::system, defaults, domain);
    stored = defaults.persistentDomain(domain);
    ASSERT_TRUE(stored);
    // Following the system is stored as the absence of the entry, not as a value of its own. The
    // two unrelated entries remain, hence the size of 2.
    EXPECT_FALSE(stored->contains("AppleLanguages"));
    EXPECT_EQ(stored->size(), 2u);

    // Saving into a folder that does not exist yet makes it.
    UserDefaults fresh(folder.path() / "config/Tarnquill");
    AppLanguages::save(AppLanguage::ptBR, fresh, domain);
    EXPECT_EQ(AppLanguages::selection(fresh, domain), AppLanguage::ptBR);
}

} // namespace
} // namespace ferrowin
