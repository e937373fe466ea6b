// ferrowin-sign: assembles and signs the application bundle in the build tree.
//
//   ferrowin-sign --bundle DIR --keys DIR [--main EXE] [--helper ROLE=EXE]… [--parent EXE]…
//                 [--objcopy PATH]

#include "BundleSigner/BundleSigner.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

// Collects the command line into a Bundle, has assemble do the work and prints the notes it
// returns. Exit code 2 stands for a bad command line, found before anything is written, 1 for an
// exception during assembly and 0 for success.
int main(int argc, char** argv) {
    ferrowin::signing::Bundle bundle;
    // Options come in pairs, so a last argument without a value is not read here; the parity test
    // below catches it. With "--bundle A --keys", argc is 4, which is even, and the usage text
    // appears.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--bundle") {
            bundle.path = value;
        } else if (option == "--keys") {
            bundle.keyFolder = value;
        } else if (option == "--main") {
            bundle.mainExecutable = value;
        } else if (option == "--objcopy") {
            bundle.objcopy = value;
        } else if (option == "--parent") {
            bundle.extraParents.push_back(value);
        } else if (option == "--helper" && value.find('=') != std::string::npos) {
            // Splits at the first equals sign, so "worker=/a=b" gives the role "worker" and the
            // source "/a=b".
            bundle.helpers.push_back(
                {value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
        } else {
            std::fprintf(stderr, "ferrowin-sign: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (bundle.path.empty() || bundle.keyFolder.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: ferrowin-sign --bundle DIR --keys DIR [--main EXE] "
                             "[--helper ROLE=EXE]... [--parent EXE]... [--objcopy PATH]\n");
        return 2;
    }
    try {
        for (const auto& note : ferrowin::signing::assemble(bundle))
            std::printf("ferrowin-sign: %s\n", note.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ferrowin-sign: %s\n", error.what());
        return 1;
    }
    return 0;
}
