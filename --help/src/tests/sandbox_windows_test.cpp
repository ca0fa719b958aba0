// The sandbox's walks on Windows: listing and removal act through handles on the entries they
// listed, never on what a leftover process put in their place, and never through a reparse point.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process/windows_text.hpp"
#include "support/sandbox_directory.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

const std::string changed = "it changed while the suite looked at it";

std::string last_error_text() { return process::windows_error_text(GetLastError()); }

// Turns the empty directory `link` into a junction to `target`; empty, or why it cannot be done
// (Wine 8 keeps no reparse points).
std::string make_junction(const fs::path& link, const fs::path& target) {
    const HANDLE handle =
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "could not open " + link.string() + ": " + last_error_text();
    // The mount point layout of REPARSE_DATA_BUFFER: substitute name, then an empty print name.
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const auto substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    struct Header {
        DWORD tag;
        WORD data_length, reserved;
        WORD substitute_offset, substitute_length, print_offset, print_length;
    } header{IO_REPARSE_TAG_MOUNT_POINT,
             0,
             0,
             0,
             substitute_bytes,
             static_cast<WORD>(substitute_bytes + sizeof(wchar_t)),
             0};
    std::vector<char> buffer(sizeof header + substitute_bytes + 2 * sizeof(wchar_t), '\0');
    header.data_length = static_cast<WORD>(buffer.size() - 8);
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.data(), substitute_bytes);
    DWORD got = 0;
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr);
    const std::string why = made ? "" : "FSCTL_SET_REPARSE_POINT failed: " + last_error_text();
    CloseHandle(handle);
    return why;
}

// Between the walk's listing of `entry` and its act, moves the entry aside and puts `outside` (or
// a junction to it) in its place, as a leftover process could; undo() puts both back.
class SwapAtTheSeam {
  public:
    SwapAtTheSeam(const fs::path& root, std::string entry, fs::path outside, fs::path aside,
                  bool junction = false)
        : at_(root / fs::path(entry).make_preferred()),
          entry_(std::move(entry)),
          outside_(std::move(outside)),
          aside_(std::move(aside)),
          junction_(junction) {}

    support::SandboxDirectory::WalkSeam seam() {
        return [this](const std::string& relative) {
            if (relative != entry_ || swapped_) return;
            if (!MoveFileExW(at_.c_str(), aside_.c_str(), 0)) {
                error_ = "moving it aside: " + last_error_text();
                return;
            }
            if (junction_) {
                error_ = CreateDirectoryW(at_.c_str(), nullptr) ? make_junction(at_, outside_)
                                                                : last_error_text();
            } else if (!MoveFileExW(outside_.c_str(), at_.c_str(), 0)) {
                error_ = "moving the outside in: " + last_error_text();
            }
            swapped_ = error_.empty();
        };
    }
    bool swapped() const { return swapped_; }
    const std::string& error() const { return error_; }

    void undo() {
        if (junction_) {
            RemoveDirectoryW(at_.c_str());
        } else {
            MoveFileExW(at_.c_str(), outside_.c_str(), 0);
        }
        MoveFileExW(aside_.c_str(), at_.c_str(), 0);
        swapped_ = false;
    }

  private:
    fs::path at_;
    std::string entry_;
    fs::path outside_, aside_;
    bool junction_;
    bool swapped_ = false;
    std::string error_;
};

std::string listing_text(const support::SandboxListing& listing) {
    std::string said;
    for (const support::SandboxEntry& entry : listing.entries) {
        said += entry.path + " " + entry.detail + " " + entry.content.value_or("") + "\n";
    }
    return said;
}

std::string leftovers_text(const support::SandboxLeftovers& left) {
    std::string said;
    for (const std::string& line : left.lines) said += line + "\n";
    return said;
}

// What a walk met in place of the entry it listed, and how the listing and the removal name it.
struct SwapRow {
    const char* what;
    const char* entry;
    bool outside_is_a_directory;  // of five files, else one file
    bool junction;                // a junction to the outside directory put in the entry's place
    const char* listing_says;
};

const SwapRow directory_swap{"a directory swapped with an outside directory", "perch/sub", true,
                             false, "perch/sub (could not list: "};
const SwapRow file_swap{"a file swapped with an outside file", "perch/info.json", false, false,
                        "perch/info.json changed while being listed"};
const SwapRow junction_swap{"a directory swapped with a junction to an outside directory",
                            "perch/sub", true, true, "perch/sub (could not list: "};

// The listing of a failing case first, then the removal, each meeting the swap: neither shows,
// changes or removes anything of the outside, and each names the entry.
void walks_meet_the_swap(const SwapRow& row) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    const fs::path root = tmp.path() / "sandbox", outside = tmp.path() / "outside";
    const fs::path aside = tmp.path() / "aside";
    // The outside's files, below where the outside is.
    const auto precious_at = [&](const fs::path& base) {
        if (!row.outside_is_a_directory) return std::vector<fs::path>{base};
        std::vector<fs::path> files;
        for (int i = 0; i < 5; ++i) files.push_back(base / std::to_string(i));
        return files;
    };
    for (const fs::path& file : precious_at(outside)) write_text(file, "keep me");
    write_text(root / "perch" / "sub" / "own", "the sandbox's");
    write_text(root / "perch" / "info.json", "{}");
    // Where the outside's files are while the swap is in place.
    const fs::path swapped_in =
        row.junction ? outside : root / fs::path(row.entry).make_preferred();

    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "removing" : "listing");
        support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
        SwapAtTheSeam swap(root, row.entry, outside, aside, row.junction);
        std::string said;
        if (removing) {
            said = leftovers_text(sandbox.remove_all(swap.seam()));
            EXPECT_NE(said.find("left " + std::string(row.entry) + " (" + changed + ")"),
                      std::string::npos)
                << said;
        } else {
            said = listing_text(sandbox.list(100, 4096, swap.seam()));
            EXPECT_NE(said.find(row.listing_says), std::string::npos) << said;
        }
        ASSERT_TRUE(swap.swapped()) << swap.error();
        EXPECT_EQ(said.find("keep me"), std::string::npos) << said;
        for (const fs::path& file : precious_at(swapped_in)) {
            EXPECT_EQ(read_text(file), "keep me") << file.string();
        }
        swap.undo();
    }
    // What was swapped in and out is back where it began, the outside's files untouched.
    for (const fs::path& file : precious_at(outside)) EXPECT_EQ(read_text(file), "keep me");
}

TEST(SandboxWalksWindows, ActOnlyOnTheEntryTheyListed) {
    for (const SwapRow& row : {directory_swap, file_swap}) walks_meet_the_swap(row);
}

TEST(SandboxWalksWindows, NeverGoThroughAJunction) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "target");
    fs::create_directories(tmp.path() / "probe");
    const std::string why_not = make_junction(tmp.path() / "probe", tmp.path() / "target");
    if (!why_not.empty()) GTEST_SKIP() << "this system makes no junctions: " << why_not;
    walks_meet_the_swap(junction_swap);

    // One the sandbox holds from the start is listed and removed as the link it is.
    write_text(tmp.path() / "target" / "file", "keep me");
    const fs::path root = tmp.path() / "sandbox";
    fs::create_directories(root / "junction");
    ASSERT_EQ(make_junction(root / "junction", tmp.path() / "target"), "");
    support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
    const support::SandboxListing listing = sandbox.list(100, 4096);
    ASSERT_EQ(listing.entries.size(), 1u) << listing_text(listing);
    EXPECT_EQ(listing.entries[0].kind, support::SandboxEntry::Kind::link);
    EXPECT_NE(listing.entries[0].detail.find("target"), std::string::npos) << listing_text(listing);
    const support::SandboxLeftovers left = sandbox.remove_all();
    EXPECT_TRUE(left.empty()) << leftovers_text(left);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(read_text(tmp.path() / "target" / "file"), "keep me");
}

// A hard link needs no privilege on Windows, and attributes belong to the file, not to the name:
// clearing read-only to remove the sandbox's name would clear it on the outside file too. What is
// read-only and the sandbox's own goes all the same.
TEST(SandboxWalksWindows, AFileLinkedFromOutsideIsNotReadAndKeepsItsAttributes) {
    TempDir tmp;
    const fs::path root = tmp.path() / "sandbox", precious = tmp.path() / "precious";
    write_text(precious, "keep me");
    ASSERT_TRUE(SetFileAttributesW(precious.c_str(), FILE_ATTRIBUTE_READONLY)) << last_error_text();
    fs::create_directories(root / "perch");
    ASSERT_TRUE(CreateHardLinkW((root / "perch" / "cache").c_str(), precious.c_str(), nullptr))
        << last_error_text();
    write_text(root / "perch" / "locked" / "own", "the sandbox's");
    for (const fs::path& own : {root / "perch" / "locked" / "own", root / "perch" / "locked"}) {
        ASSERT_TRUE(SetFileAttributesW(own.c_str(), FILE_ATTRIBUTE_READONLY)) << last_error_text();
    }

    support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
    const support::SandboxListing listing = sandbox.list(100, 4096);
    ASSERT_EQ(listing.entries.size(), 4u) << listing_text(listing);
    EXPECT_EQ(listing.entries[1].path, "perch/cache");
    EXPECT_FALSE(listing.entries[1].content);
    EXPECT_EQ(listing.entries[1].detail, "2 links, not read");
    EXPECT_EQ(listing.entries[3].content.value_or(""), "the sandbox's");

    const support::SandboxLeftovers left = sandbox.remove_all();
    EXPECT_TRUE(left.empty()) << leftovers_text(left);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(read_text(precious), "keep me");
    EXPECT_EQ(GetFileAttributesW(precious.c_str()) & FILE_ATTRIBUTE_READONLY,
              DWORD{FILE_ATTRIBUTE_READONLY});
    SetFileAttributesW(precious.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The walks go down by names relative to held handles, which no path length bounds; a deeper tree
// is left and named rather than walked until the stack runs out.
TEST(SandboxWalksWindows, ATreeDeeperThanTheWalksGoIsLeftAndNamed) {
    constexpr int levels = 258;
    TempDir tmp;
    const fs::path root = tmp.path() / "sandbox";
    // Beyond MAX_PATH only the "\\?\" form reaches.
    std::wstring at = L"\\\\?\\" + fs::absolute(root).wstring();
    ASSERT_TRUE(CreateDirectoryW(at.c_str(), nullptr)) << last_error_text();
    std::vector<std::wstring> made;
    for (int level = 0; level < levels; ++level) {
        at += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(at.c_str(), nullptr)) << level << ": " << last_error_text();
        made.push_back(at);
    }
    std::string deepest_walked = "d";
    for (int level = 1; level < 257; ++level) deepest_walked += "/d";

    support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
    const std::string listed = listing_text(sandbox.list(1000, 4096));
    EXPECT_NE(listed.find(deepest_walked + " (not entered: deeper than 256 levels)"),
              std::string::npos)
        << listed;
    EXPECT_EQ(listed.find(deepest_walked + "/d"), std::string::npos) << listed;
    const std::string left = leftovers_text(sandbox.remove_all());
    EXPECT_EQ(left, "left " + deepest_walked + " (deeper than 256 levels, not entered)\n");

    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
}

}  // namespace
