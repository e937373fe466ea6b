#include "Platform/SharedLibrary/SharedLibrary.hpp"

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

} // namespace
} // namespace ferrowin::platform
