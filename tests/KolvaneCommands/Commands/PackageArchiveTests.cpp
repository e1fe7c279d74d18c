// Unpacking an extension's archive on its own, with whatever the archive says:
// the checks hold as each entry is read, not only in the central directory.
#include "KolvaneCommands/Commands/PackageArchive.hpp"
#include "RegistryTestSupport.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// Gives a text for either outcome, so that a search in it or a failure message needs no check
// first. The text for success contains none of the reasons the tests look for.
std::string messageOf(const Result<Unit>& result) {
    return result ? std::string("<no error>") : result.error().debugDescription();
}

// umask() can tell the current mask only by setting a new one, so the old value is put back at
// once. The mask belongs to the whole process: files that another thread creates between the two
// calls get 022.
mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Sums regular files at any depth; folders add nothing. After a refused archive this shows how
// much had already reached the disk.
std::uint64_t bytesIn(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// Gives each test two temporary folders. Archives are kept apart from the unpacked tree, so
// walking that tree or adding up its bytes does not meet the zip files.
class PackageArchiveTest : public ::testing::Test {
  protected:
    // Tests that loop over cases pass a name per case, so that each archive gets its own file; the
    // others use the default.
    fs::path write(const test::ZipWriter& zip, const std::string& name = "archive.zip") {
        const auto path = archives.path() / name;
        zip.write(path);
        return path;
    }

    // Opens and unpacks into a fresh folder, without the directory check first.
    Result<Unit> unpack(const fs::path& archive, const PackageArchive::Limits& limits = {}) {
        auto opened = PackageArchive::open(archive);
        if (!opened) return std::unexpected(opened.error());
        // remove_all accepts a path that does not exist, so this works on the first call too. A
        // later call in the same test starts from an empty folder and cannot meet files of the
        // previous one.
        fs::remove_all(unpacked());
        fs::create_directory(unpacked());
        return opened->unpack(unpacked(), limits);
    }

    // One level below the temporary folder, so that "package/../../escaped.js" would end up in
    // that temporary folder and not beside it.
    fs::path unpacked() const { return folder.path() / "unpacked"; }

    test::TemporaryDirectory archives;
    test::TemporaryDirectory folder;
};

TEST_F(PackageArchiveTest, AnEntryThatHoldsMoreThanItDeclaresIsRefusedBeforeItIsWrittenOut) {
    // A bomb: declared as 1000 bytes in both headers, inflating to 64 MiB.
    test::ZipWriter zip;
    zip.folder("package/");
    zip.add({.name = "package/big.bin", .declaredSize = 1000, .deflated = test::deflatedZeros(64 << 20)});
    const auto archive = write(zip);

    // This check goes by the sizes in the central directory, so the entry passes as 1000 bytes.
    // The true size shows only when the entry is inflated.
    ASSERT_TRUE(PackageArchive::checkEntries(archive, {})) << "the directory's sizes are within the limits";
    auto result = unpack(archive);
    ASSERT_FALSE(result);
    EXPECT_NE(
        messageOf(result).find("Archive entry \"package/big.bin\" unpacks to more than the 1000 bytes it declares"),
        std::string::npos)
        << messageOf(result);
    // A refusal may leave a partly written file behind, but no more than the declared 1000 bytes
    // of it.
    EXPECT_LE(bytesIn(unpacked()), 1000u);
}

TEST_F(PackageArchiveTest, AnEntryIsBoundByWhatItsLocalHeaderAndTheDirectoryBothDeclare) {
    // 4 MiB of zeros, with each header saying its own size; a local header that
    // defers its sizes to a data descriptor declares none.
    constexpr std::uint64_t kHeld = 4 << 20;
    // One archive per case: the size in the local header, the size in the central directory, and
    // whether a data descriptor is used. An empty reason means that unpacking must succeed.
    struct Case {
        std::string name;
        std::optional<std::uint64_t> local;
        std::optional<std::uint64_t> central;
        bool dataDescriptor;
        std::string reason;
    };
    // Without a descriptor the two sizes must agree, and a size they agree on still caps the data.
    // With a descriptor the local size does not count: "descriptor-says-less" unpacks all 4 MiB
    // despite its local 1000, while a directory size of 1000 still stops the entry.
    const Case cases[] = {
        {"directory-lies", kHeld, 1000, false,
         "Archive entry \"package/big.bin\" does not match the archive's directory: "},
        {"local-lies", 1000, kHeld, false,
         "Archive entry \"package/big.bin\" does not match the archive's directory: "},
        {"both-lie", 1000, 1000, false,
         "Archive entry \"package/big.bin\" unpacks to more than the 1000 bytes it declares"},
        {"descriptor-directory-lies", kHeld, 1000, true,
         "Archive entry \"package/big.bin\" unpacks to more than the 1000 bytes it declares"},
        {"descriptor", kHeld, kHeld, true, ""},
        {"descriptor-says-less", 1000, kHeld, true, ""},
        {"true", kHeld, kHeld, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZipWriter zip;
        zip.folder("package/");
        zip.file("package/index.js", "// first");
        zip.add({.name = "package/big.bin",
                 .contents = std::string(kHeld, '\0'),
                 .localSize = c.local,
                 .centralSize = c.central,
                 .dataDescriptor = c.dataDescriptor,
                 .deflated = test::deflatedZeros(kHeld)});
        // An entry behind the large one shows that reading goes on at the right place once the
        // large one, with or without a descriptor, has been consumed.
        zip.file("package/last.js", "// last");
        const auto archive = write(zip, c.name + ".zip");
        // Holds for the lying cases as well: a mismatch between the headers comes up only when the
        // entry itself is read.
        ASSERT_TRUE(PackageArchive::checkEntries(archive, {}));
        auto result = unpack(archive);
        if (c.reason.empty()) {
            ASSERT_TRUE(result) << messageOf(result);
            EXPECT_EQ(test::readFile(unpacked() / "package/big.bin"), std::string(kHeld, '\0'));
            EXPECT_EQ(test::readFile(unpacked() / "package/last.js"), "// last");
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_NE(messageOf(result).find(c.reason), std::string::npos) << messageOf(result);
        // The entry before big.bin is already on disk when the refusal comes, so the bound is its
        // 8 bytes plus the 1000 declared ones, 1008 in all.
        EXPECT_LE(bytesIn(unpacked()), std::string_view("// first").size() + 1000);
    }
}

// Neither file of 40,000 bytes exceeds the limit of 65,536 alone, but together they hold 80,000.
// After the first one 25,536 bytes are left, so the second is stopped partway.
TEST_F(PackageArchiveTest, EveryByteCountsTowardsTheLimitAcrossEntries) {
    test::ZipWriter zip;
    zip.folder("package/");
    zip.file("package/first.bin", std::string(40'000, 'a'));
    zip.add(
        {.name = "package/second.bin", .contents = std::string(40'000, '\0'), .deflated = test::deflatedZeros(40'000)});
    const auto archive = write(zip);

    auto result = unpack(archive, {.entries = 100, .bytes = 65'536});
    ASSERT_FALSE(result);
    EXPECT_NE(messageOf(result).find("Archive unpacks to more than 65536 bytes"), std::string::npos)
        << messageOf(result);
    EXPECT_LE(bytesIn(unpacked()), 65'536u);

    // A limit of exactly 80,000 is enough, so the bound is inclusive. The unpack() in the message
    // runs only if the assertion fails.
    ASSERT_TRUE(unpack(archive, {.entries = 100, .bytes = 80'000})) << messageOf(unpack(archive));
    EXPECT_EQ(test::readFile(unpacked() / "package/second.bin"), std::string(40'000, '\0'));
    EXPECT_EQ(bytesIn(unpacked()), 80'000u);
}

// The modes are octal with the file type in front: 040000 marks a folder and 0100000 a regular
// file, and 0104755 carries the setuid bit. The "locked" and "closed" folders have entries below
// them, so applying the archive's mode to a folder before filling it would keep an ordinary user
// from writing those entries.
TEST_F(PackageArchiveTest, ModesAreOursWhateverTheArchiveSays) {
    test::ZipWriter zip;
    zip.add({.name = "package/", .mode = 040777});
    zip.add({.name = "package/main.js", .contents = "// code", .mode = 0100777});
    zip.add({.name = "package/package.json", .contents = "{}", .mode = 0100666});
    zip.add({.name = "package/locked/", .mode = 040555});
    zip.add({.name = "package/locked/file", .contents = "x", .mode = 0100000});
    zip.add({.name = "package/closed/", .mode = 040000});
    zip.add({.name = "package/closed/setuid", .contents = "x", .mode = 0104755});
    ASSERT_TRUE(unpack(write(zip)));

    const mode_t mask = currentUmask();
    for (const auto& entry : fs::recursive_directory_iterator(unpacked())) {
        SCOPED_TRACE(entry.path().string());
        struct stat status {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
        // Folders start from 0755 and files from 0644, less the umask, with the owner's own access
        // added back. A umask of 022 gives 0755 and 0644, one of 077 gives 0700 and 0600, and even
        // 0777 leaves the owner 0700 and 0600.
        const mode_t wanted = ((entry.is_directory() ? 0755 : 0644) & ~mask) | (entry.is_directory() ? 0700 : 0600);
        // The mask 07777 includes the setuid bit, so the entry declared as 0104755 fails here if
        // that bit is carried over.
        EXPECT_EQ(status.st_mode & 07777, wanted);
    }
    EXPECT_EQ(test::readFile(unpacked() / "package/closed/setuid"), "x");
}

TEST_F(PackageArchiveTest, EachEntryIsCheckedAsItIsRead) {
    struct Case {
        std::string name;
        std::function<void(test::ZipWriter&)> build;
        std::string reason;
    };
    // Each build adds to an archive that already has "package/". In "file-then-folder" the path
    // "package/a" is a file by the time "package/a/b" needs it as a folder, so this case fails on
    // writing and not on a rule about names.
    const Case cases[] = {
        {"link", [](auto& zip) { zip.link("package/index.js", "/etc/passwd"); },
         "Archive entry \"package/index.js\" is a symbolic link"},
        {"dotdot", [](auto& zip) { zip.file("package/../../escaped.js", "x"); },
         "Archive entry \"package/../../escaped.js\" leads outside the archive with \"..\""},
        {"absolute", [](auto& zip) { zip.file("/tmp/escaped.js", "x"); },
         "Archive entry \"/tmp/escaped.js\" has an absolute path"},
        {"encrypted",
         [](auto& zip) { zip.add({.name = "package/index.js", .contents = std::string(20, 'x'), .flags = 1}); },
         "Archive entry \"package/index.js\" is encrypted: a package archive must not be encrypted"},
        {"twice", [](auto& zip) { zip.file("package/index.js", "1"), zip.file("package/index.js", "2"); },
         "Archive entry \"package/index.js\" is in the archive more than once"},
        {"file-then-folder", [](auto& zip) { zip.file("package/a", "1"), zip.file("package/a/b", "2"); },
         "Could not unpack archive entry \"package/a/b\""},
        {"many",
         [](auto& zip) {
             // Five files and the "package/" folder make six entries, over the limit of four used
             // below. The other cases have at most three, so they reach their own reason first.
             for (int index = 0; index < 5; ++index)
                 zip.file("package/" + std::to_string(index), "");
         },
         "Archive has more than 4 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZipWriter zip;
        zip.folder("package/");
        c.build(zip);
        auto result = unpack(write(zip, c.name + ".zip"), {.entries = 4, .bytes = 1 << 20});
        ASSERT_FALSE(result);
        EXPECT_NE(messageOf(result).find(c.reason), std::string::npos) << messageOf(result);
        // The absolute path is the one case that would write outside the temporary folders. The
        // check runs for each case, so a file of that name from elsewhere would fail them all.
        EXPECT_FALSE(fs::exists("/tmp/escaped.js"));
    }
}

// Bit 0 of an entry's flags marks it as encrypted. The directory carries the flag too, so
// checkEntries can refuse with the same words that unpacking uses, before anything is written.
TEST_F(PackageArchiveTest, TheDirectoryCheckRefusesEncryptedEntriesBeforeUnpacking) {
    test::ZipWriter zip;
    zip.folder("package/");
    zip.add({.name = "package/index.js", .contents = std::string(20, 'x'), .flags = 1});
    auto result = PackageArchive::checkEntries(write(zip), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().localizedDescription(),
              "Archive entry \"package/index.js\" is encrypted: a package archive must not be encrypted");
}

// Flag 0x0800 is the ZIP format's mark for a UTF-8 name. The second file is added without passing
// any flags, and its name must arrive with the same bytes.
TEST_F(PackageArchiveTest, NamesMarkedAsUTF8ArriveAsTheyAre) {
    test::ZipWriter zip;
    zip.folder("package/");
    zip.add({.name = "package/grüße.js", .contents = "x", .flags = 0x0800});
    zip.file("package/plain-ü.js", "y");
    ASSERT_TRUE(unpack(write(zip))) << messageOf(unpack(write(zip)));
    EXPECT_EQ(test::readFile(unpacked() / "package/grüße.js"), "x");
    EXPECT_EQ(test::readFile(unpacked() / "package/plain-ü.js"), "y");
}

// Covers the "__MACOSX" tree as a whole and ".DS_Store" at two depths. What becomes of
// "package/assets", which has no entry of its own, is left open.
TEST_F(PackageArchiveTest, FinderMetadataIsLeftOut) {
    test::ZipWriter zip;
    zip.folder("__MACOSX/");
    zip.folder("__MACOSX/package/");
    zip.file("__MACOSX/package/._index.js", "resource fork");
    zip.folder("package/");
    zip.file("package/.DS_Store", "view");
    zip.file("package/assets/.DS_Store", "view");
    zip.file("package/index.js", "code");
    ASSERT_TRUE(unpack(write(zip)));
    EXPECT_FALSE(fs::exists(unpacked() / "__MACOSX"));
    EXPECT_FALSE(fs::exists(unpacked() / "package/.DS_Store"));
    EXPECT_FALSE(fs::exists(unpacked() / "package/assets/.DS_Store"));
    // Ties the filter to the next step: with "__MACOSX" unpacked there would be two top-level
    // folders, and packageRoot accepts one.
    auto root = PackageArchive::packageRoot(URL::fileURL(unpacked(), true));
    ASSERT_TRUE(root) << root.error().debugDescription();
    EXPECT_EQ(root->filePath(), unpacked() / "package");
}

// Opening a pipe for reading normally blocks until a writer appears, and none does here. The test
// therefore also shows that open() returns at all: a blocking open would hang it instead of
// failing an expectation.
TEST_F(PackageArchiveTest, OpeningRefusesWhatIsNotARegularFileAtOnce) {
    const auto fifo = archives.path() / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folderArchive = archives.path() / "folder.zip";
    fs::create_directory(folderArchive);
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {fifo, "Not a regular file: " + fifo.string()},
        {folderArchive, "Not a regular file: " + folderArchive.string()},
        {"/dev/null", "Not a regular file: /dev/null"},
        {archives.path() / "missing.zip", "Could not read archive: " + (archives.path() / "missing.zip").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto opened = PackageArchive::open(c.path);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().debugDescription().find(c.message), std::string::npos)
            << opened.error().debugDescription();
    }
}

TEST_F(PackageArchiveTest, ThePackageRootIsTheOneTopLevelFolder) {
    struct Case {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::string reason;
    };
    // Hidden names do not count, neither beside the package folder nor on their own: an archive
    // with nothing but ".hidden" is treated as empty. The folders "b" and "a" are created in that
    // order but reported sorted, so the message does not depend on the order in which the file
    // system lists them.
    const Case cases[] = {
        {{"package", ".hidden"}, {".hidden-file"}, ""},
        {{"b", "a"}, {}, "The archive holds more than one top-level folder (\"a\", \"b\"): a package is one folder"},
        {{"package"},
         {"readme.txt"},
         "The top-level entry \"readme.txt\" of the archive is not a folder: a package is one folder"},
        {{}, {".hidden"}, "Could not get archive path at: "},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory top;
        for (const auto& name : c.folders)
            fs::create_directory(top.path() / name);
        for (const auto& name : c.files)
            test::writeFile(top.path() / name, "");
        auto root = PackageArchive::packageRoot(URL::fileURL(top.path(), true));
        if (c.reason.empty()) {
            ASSERT_TRUE(root) << root.error().debugDescription();
            EXPECT_EQ(root->filePath(), top.path() / "package");
        } else {
            ASSERT_FALSE(root);
            // Compares only the beginning, because the last reason ends in "at: " and what follows
            // it is not pinned here.
            EXPECT_TRUE(root.error().localizedDescription().starts_with(c.reason))
                << root.error().localizedDescription();
        }
    }
}

// Works on a plain folder without an archive. The manifest names the commands "first" and
// "second", and each needs a regular file with its name plus ".js" directly in that folder.
TEST_F(PackageArchiveTest, EveryCommandNeedsItsScript) {
    auto manifest = ExtensionManifest::fromJSON(test::manifestJSON("scripts", {"first", "second"}));
    ASSERT_TRUE(manifest);
    test::writeFile(folder.path() / "first.js", "");
    auto missing = PackageArchive::checkCommandScripts(folder.path(), *manifest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().localizedDescription(), "the command 'second' has no script: 'second.js' is missing");
    // The name now exists but as a folder, so a bare test for existence would wrongly pass. It is
    // removed again below to make room for the real file.
    fs::create_directory(folder.path() / "second.js");
    EXPECT_FALSE(PackageArchive::checkCommandScripts(folder.path(), *manifest)) << "a folder is no script";
    fs::remove(folder.path() / "second.js");
    test::writeFile(folder.path() / "second.js", "");
    EXPECT_TRUE(PackageArchive::checkCommandScripts(folder.path(), *manifest));
}

} // namespace
} // namespace kolvane
