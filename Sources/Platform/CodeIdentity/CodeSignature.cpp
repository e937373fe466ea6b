/*
 * Stores a signature record in a named section of a 64-bit ELF file, reads it back from a file or
 * from the running image, and checks resource bytes against a sealed list of digests. Both readers
 * end in the same parser, which returns nothing for a blank record and throws for a malformed one.
 * Access to a file first walks the section headers to find the record, with offsets and sizes
 * checked against the file size. The resource check starts from a parsed signature: its seal
 * digest vouches for the seal file, whose entries then vouch for the resource.
 */
#include "Platform/CodeIdentity/CodeSignature.hpp"

#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/PropertyList/PropertyList.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ferrowin::platform {
namespace {

constexpr std::size_t blockSize = 512;
constexpr char magic[16] = {'F', 'e', 'r', 'r', 'o', 'w', 'i', 'n',
                            'C', 'o', 'd', 'e', 'S', 'i', 'g', '\1'};
constexpr std::size_t identifierLengthOffset = 16;
constexpr std::size_t sealFlagOffset = 18;
constexpr std::size_t identifierOffset = 20;
// The identifier has bytes 20 to 275 and the 32-byte seal digest bytes 276 to 307, so both fit in
// the 512-byte block.
constexpr std::size_t sealOffset = identifierOffset + 256;
// Must stay equal to the section attribute of ferrowinCodeSignature below, or blockOffset no
// longer finds the block.
constexpr const char* sectionName = ".ferrowin.signature";
constexpr std::size_t maximumSealBytes = 1 << 20;

using Block = std::array<std::uint8_t, blockSize>;

std::optional<CodeSignature> parseBlock(const Block& block) {
    if (std::memcmp(block.data(), magic, sizeof magic) != 0)
        throw CodeSignatureError("The code signature block is damaged.");
    // Two bytes, low byte first: 0x2C 0x01 gives 44 + 256 = 300, which the limit of 255 below
    // rejects.
    const std::size_t length =
        block[identifierLengthOffset] | std::size_t(block[identifierLengthOffset + 1]) << 8;
    // Length zero marks a block nobody has signed, which is no error. It is tested before the seal
    // flag, so that flag is not looked at here.
    if (length == 0)
        return std::nullopt;
    if (length > maximumIdentifierBytes || block[sealFlagOffset] > 1)
        throw CodeSignatureError("The code signature block is damaged.");
    CodeSignature signature;
    signature.identifier.assign(reinterpret_cast<const char*>(block.data() + identifierOffset),
                                length);
    if (block[sealFlagOffset] == 1) {
        Sha256Digest seal{};
        std::copy_n(block.begin() + sealOffset, seal.size(), seal.begin());
        signature.resourceSeal = seal;
    }
    return signature;
}

Block makeBlock(const CodeSignature& signature) {
    // An empty identifier is refused because parseBlock would read its zero length as unsigned.
    if (signature.identifier.empty() || signature.identifier.size() > maximumIdentifierBytes)
        throw CodeSignatureError("A code-signing identifier must hold 1 to 255 bytes.");
    Block block{};
    std::memcpy(block.data(), magic, sizeof magic);
    // At most 255, so one byte holds it; the high byte stays zero from the initialisation of the
    // block.
    block[identifierLengthOffset] = static_cast<std::uint8_t>(signature.identifier.size());
    std::memcpy(block.data() + identifierOffset, signature.identifier.data(),
                signature.identifier.size());
    if (signature.resourceSeal) {
        block[sealFlagOffset] = 1;
        std::copy(signature.resourceSeal->begin(), signature.resourceSeal->end(),
                  block.begin() + sealOffset);
    }
    return block;
}

template <class T>
void readExactly(int fd, T* data, std::size_t size, off_t offset) {
    // A read may return fewer bytes than asked, so this continues until size bytes have arrived.
    // End of file before that throws, and the file position stays untouched.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, reinterpret_cast<char*>(data) + done, size - done,
                                  offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw CodeSignatureError("The executable could not be read.");
        done += static_cast<std::size_t>(got);
    }
}

// File offset of the signature section, found through the section headers.
off_t blockOffset(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw CodeSignatureError("The executable is not a regular file.");
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    Elf64_Ehdr header{};
    if (fileSize < sizeof header)
        throw CodeSignatureError("The executable is not an ELF file.");
    readExactly(fd, &header, sizeof header, 0);
    // The order matters: e_shoff is compared with the file size before it is subtracted, so the
    // difference cannot wrap. In a 1000-byte file with e_shoff 900, two 64-byte headers need 128
    // bytes where 100 remain, and the file is rejected.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum || header.e_shoff > fileSize ||
        header.e_shnum * sizeof(Elf64_Shdr) > fileSize - header.e_shoff)
        throw CodeSignatureError("The executable is not an ELF file.");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    readExactly(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr),
                static_cast<off_t>(header.e_shoff));
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset ||
        names.sh_size > (1u << 20))
        throw CodeSignatureError("The executable is not an ELF file.");
    // The string adds its own terminator, so strcmp below stops inside the buffer even when the
    // table does not end in a null byte.
    std::string table(names.sh_size, '\0');
    readExactly(fd, table.data(), table.size(), static_cast<off_t>(names.sh_offset));
    std::optional<off_t> found;
    for (const auto& section : sections) {
        if (section.sh_name >= table.size() ||
            std::strcmp(table.c_str() + section.sh_name, sectionName) != 0)
            continue;
        // A second section of the same name is refused, since it would be unclear which one
        // counts. The section may be larger than the block; its first 512 bytes are used.
        if (found || section.sh_type != SHT_PROGBITS || section.sh_size < blockSize ||
            section.sh_offset > fileSize || blockSize > fileSize - section.sh_offset)
            throw CodeSignatureError("The code signature block is damaged.");
        found = static_cast<off_t>(section.sh_offset);
    }
    if (!found)
        throw CodeSignatureError("The executable has no code signature block.");
    return *found;
}

} // namespace

// The blank block that every executable linking this file carries; the signer fills it in the
// file. Volatile, so that reads see the bytes mapped from the file, not the initialiser.
extern "C" {
// The initialiser sets the 16 magic bytes and leaves the rest zero, so parseBlock accepts the
// block and reports it as unsigned. It must match the magic constant above.
__attribute__((section(".ferrowin.signature"), used, aligned(16)))
const volatile std::uint8_t ferrowinCodeSignature[blockSize] = {
    'F', 'e', 'r', 'r', 'o', 'w', 'i', 'n', 'C', 'o', 'd', 'e', 'S', 'i', 'g', '\1'};
}

std::optional<CodeSignature> ownCodeSignature() {
    Block block{};
    for (std::size_t i = 0; i < blockSize; ++i)
        block[i] = ferrowinCodeSignature[i];
    // A damaged block in the running image is reported like an unsigned one, whereas
    // readCodeSignature lets the error through.
    try {
        return parseBlock(block);
    } catch (const CodeSignatureError&) {
        return std::nullopt;
    }
}

std::optional<OwnCode> ownCode() {
    auto signature = ownCodeSignature();
    if (!signature)
        return std::nullopt;
    try {
        return OwnCode{std::move(*signature), openOwnExecutable()};
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<CodeSignature> readCodeSignature(int fd) {
    Block block{};
    readExactly(fd, block.data(), block.size(), blockOffset(fd));
    return parseBlock(block);
}

void writeCodeSignature(int fd, const CodeSignature& signature) {
    // Built before the file is searched, so an unusable identifier throws with the file untouched.
    // The whole block is replaced, which leaves no bytes of a longer earlier identifier. The
    // descriptor must allow reading as well as writing.
    const Block block = makeBlock(signature);
    const off_t offset = blockOffset(fd);
    if (pwrite(fd, block.data(), block.size(), offset) != static_cast<ssize_t>(block.size()))
        throw std::system_error(errno, std::generic_category(), "write the code signature");
}

Bytes encodeResourceSeal(const std::vector<std::pair<std::string, Sha256Digest>>& files) {
    PlistDictionary entries;
    for (const auto& [path, digest] : files)
        entries.set(path, {Bytes(digest.begin(), digest.end())});
    PlistDictionary root;
    // validateFileResource looks the entries up under this same key.
    root.set("files", {std::move(entries)});
    return encodePropertyList({std::move(root)}, PlistFormat::xml);
}

bool validateFileResource(const CodeSignature& code, const std::string& contents,
                          std::string_view resource, std::span<const std::uint8_t> bytes) {
    if (!code.resourceSeal)
        return false;
    const std::string path = contents + "/" + std::string(resourceSealPath);
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then refuses.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        static_cast<std::size_t>(status.st_size) > maximumSealBytes)
        return false;
    Bytes seal(static_cast<std::size_t>(status.st_size));
    try {
        readExactly(fd.get(), seal.data(), seal.size(), 0);
        // The seal is decoded only after its digest matches the signature, so a replaced seal file
        // never reaches the property list decoder.
        if (sha256(seal) != *code.resourceSeal)
            return false;
        const PlistValue root = decodePropertyList(seal);
        const PlistValue* files = plistDictionary(root).find("files");
        if (!files)
            return false;
        const Bytes& recorded = plistData(plistDictionary(*files), resource);
        const Sha256Digest digest = sha256(bytes);
        // Sizes are compared first, so a recorded value of another length cannot make the
        // comparison run past the digest.
        return recorded.size() == digest.size() &&
               std::equal(recorded.begin(), recorded.end(), digest.begin());
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace ferrowin::platform
