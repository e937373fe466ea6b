#include "SharedLibrary/SharedLibrary.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace ferrowin::platform {
namespace {

std::string failureOf(auto&& load) {
    try {
        load();
    } catch (const SharedLibraryError& error) {
        return error.what();
    }
    return "no failure";
}

struct Table {
    decltype(::getpid)* getpid = nullptr;
};

TEST(SharedLibrary, BindsFunctionsByTheirOwnNameAndReportsWhatIsMissing) {
    const SharedLibrary libc("libc.so.6");
    Table table;
    FERROWIN_BIND(libc, table, getpid);
    ASSERT_NE(table.getpid, nullptr);
    EXPECT_EQ(table.getpid(), ::getpid());

    const std::string missingFunction =
        failureOf([&] { libc.function<void()>("ferrowin_no_such_function"); });
    EXPECT_NE(missingFunction.find("libc.so.6 has no function ferrowin_no_such_function"),
              std::string::npos)
        << missingFunction;

    const std::string missingLibrary =
        failureOf([] { SharedLibrary("libferrowin-no-such-library.so.1"); });
    EXPECT_NE(missingLibrary.find("The library libferrowin-no-such-library.so.1 could not be "
                                  "loaded: "),
              std::string::npos)
        << missingLibrary;
}

// The handle is the owner's alone: moving it hands it over, and the last owner unloads it.
TEST(SharedLibrary, TheLastOwnerUnloadsTheLibrary) {
    // A library this program does not link, so that only our handle keeps it loaded.
    constexpr const char* soname = "libcurl.so.4";
    ASSERT_EQ(dlopen(soname, RTLD_NOW | RTLD_NOLOAD), nullptr);
    {
        SharedLibrary first(soname);
        SharedLibrary second = std::move(first);
        void* held = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(held, nullptr);
        if (held)
            dlclose(held);
    }
    EXPECT_EQ(dlopen(soname, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Reached only through the stubs this program links (Tests/PlatformTests/CMakeLists.txt).
extern "C" double ferrowin_late_probe(int count, double scale, const char* text, ...);
extern "C" int ferrowin_late_absent(int value);

// A late library is mapped at the first call of one of its functions, and every argument, in
// integer, floating-point and variadic registers and on the stack, reaches the function.
TEST(LateLibrary, LoadsAtTheFirstCallAndPassesEveryArgument) {
    EXPECT_EQ(dlopen(FERROWIN_LATE_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr);
    const auto call = [] {
        return ferrowin_late_probe(10, 0.5, "A", 1, 2.5, 3, 4.5, 5, 6.5, 7, 8.5, 9, 10.5);
    };
    const double expected = 'A' + (1 + 2.5 + 3 + 4.5 + 5 + 6.5 + 7 + 8.5 + 9 + 10.5) * 0.5;
    EXPECT_EQ(call(), expected);
    void* loaded = dlopen(FERROWIN_LATE_PROBE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded)
        dlclose(loaded);
    EXPECT_EQ(call(), expected);
}

// A late library that is missing fails the call that needed it with an error naming it, which
// reaches the caller through the stub; it fails the same way again.
TEST(LateLibrary, AMissingLibraryFailsTheCallWithItsPath) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string failure = failureOf([] { (void)ferrowin_late_absent(1); });
        EXPECT_NE(failure.find(std::string("The library ") + FERROWIN_LATE_ABSENT +
                               " could not be loaded: "),
                  std::string::npos)
            << failure;
    }
}

} // namespace
} // namespace ferrowin::platform
