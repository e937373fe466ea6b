/*
 * Turns permission modes into the text shown for a permission difference. Modes appear either as
 * octal digits or as one line of words per class of user, with a further line when special bits
 * are set.
 */
#include "Protocol/Conflict.hpp"

#include <cstdio>
#include <vector>

namespace ferrowin {
namespace {

std::string octal(std::uint16_t mode) {
    // Eight bytes hold any 16-bit mode: the largest, 0177777, prints as six digits and a
    // terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string joined(const std::vector<const char*>& words) {
    std::string out;
    for (const auto* word : words) {
        if (!out.empty())
            out += ", ";
        out += word;
    }
    return out;
}

std::string accessLine(const char* label, unsigned bits) {
    std::vector<const char*> words;
    if (bits & 4)
        words.push_back("read");
    if (bits & 2)
        words.push_back("write");
    if (bits & 1)
        words.push_back("execute");
    return std::string(label) + ": " + (words.empty() ? "no access" : joined(words));
}

} // namespace

std::string PermissionDifference::originalDescription() const {
    return octal(original);
}
std::string PermissionDifference::copiedDescription() const {
    return octal(copied);
}

std::string PermissionDifference::accessDescription(std::uint16_t mode) {
    // Each class has three bits, owner highest. Mode 0754 splits into 7, 5 and 4: the owner gets
    // read, write, execute, the group read, execute, and everyone read.
    std::string text = accessLine("Owner", (mode >> 6) & 7) + '\n' +
                       accessLine("Group", (mode >> 3) & 7) + '\n' +
                       accessLine("Everyone", mode & 7);
    std::vector<const char*> special;
    if (mode & 04000)
        special.push_back("set-user-ID");
    if (mode & 02000)
        special.push_back("set-group-ID");
    if (mode & 01000)
        special.push_back("sticky");
    if (!special.empty())
        text += "\nSpecial permissions: " + joined(special);
    return text;
}

} // namespace ferrowin

FERROWIN_JSON_INSTANTIATE(ferrowin::Conflict);
FERROWIN_JSON_INSTANTIATE(ferrowin::ConflictReply);
