// The sandbox home, the agent's perch and the hook input documents, byte for byte.
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "process/process.hpp"
#include "support/case_record.hpp"
#include "support/cli_path.hpp"
#include "support/files.hpp"
#include "support/json_text.hpp"
#include "support/kez_names.hpp"
#include "support/spool.hpp"
#include "support/step_error.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace kez = support::kez;

TEST(SandboxHome, IsAFreshDirectoryUnderTmpdirRemovedWhenReleased) {
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::path where;
    {
        // The inner scope ends the sandbox's life before the last check. TMPDIR points into tmp,
        // so the expected parent is known exactly.
        support::SandboxHome home = support::SandboxHome::create();
        where = home.path();
        EXPECT_EQ(where.parent_path(), tmp.path());
        EXPECT_TRUE(fs::is_empty(where));
        fs::create_directories(where / "a" / "b");
        // The locals are destroyed in reverse order: moved removes the directory, then the emptied
        // home is destroyed and must have nothing left to do.
        support::SandboxHome moved = std::move(home);
        EXPECT_EQ(moved.path(), where);
    }
    // The directory held a/b when it was released, so the removal has to be recursive.
    EXPECT_FALSE(fs::exists(where));
    ::unsetenv("TMPDIR");
}

TEST(SandboxHome, AnEmptyTmpdirCountsAsUnset) {
    ::setenv("TMPDIR", "", 1);
    // The optional and the error text outlive the try block, so TMPDIR can be restored before an
    // assertion gets the chance to end the test.
    std::optional<support::SandboxHome> home;
    std::string error;
    try {
        home = support::SandboxHome::create();
    } catch (const support::StepError& e) {
        error = e.what();
    }
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(home) << error;
    EXPECT_EQ(home->path().parent_path(), "/tmp");
}

TEST(SandboxHome, ADirectoryKezLockedIsOpenedAgainAndRemoved) {
    TempDir tmp;
    // Root ignores permissions, so the sandbox is made and released by a child running as nobody.
    ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
    // Giving up root cannot be undone within a process, so only a forked child does it and the
    // test runner keeps its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        // Code 2 marks a failed setup, as distinct from 1 for a sandbox left behind. The child
        // leaves by _exit throughout, so it runs none of the test runner's exit handlers.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        {
            const support::SandboxHome home = support::SandboxHome::create();
            fs::create_directories(home.path() / "perch" / "inbox");
            write_text(home.path() / "perch" / "inbox" / "1.msg", "");
            // The inner directory is locked first: once perch has lost its search permission,
            // nothing below it can be reached by path. The removal, at the end of this scope, has
            // to undo the locks from the outside in.
            fs::permissions(home.path() / "perch" / "inbox", fs::perms::none);
            fs::permissions(home.path() / "perch", fs::perms::owner_read);
        }
        ::_exit(fs::is_empty(tmp.path()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The signal case is covered too: a child that crashed has no exit status, so WIFEXITED is
    // checked before the code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(SandboxHome, ASandboxThatCannotBeRemovedIsNamedInOneLineOnStandardError) {
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // An optional lets reset() trigger the removal at a chosen moment, while the descriptor limit
    // is in force.
    std::optional<support::SandboxHome> home = support::SandboxHome::create();
    ::unsetenv("TMPDIR");
    const fs::path where = home->path();
    fs::create_directories(where / "a" / "b");

    // With no descriptor left, the removal cannot open the directories it must empty.
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    // The capture opens a file of its own, so it has to start before the lowest free descriptor is
    // measured and before the limit drops.
    testing::internal::CaptureStderr();
    // dup returns the lowest unused number. The limit is one above the highest number allowed, so
    // with 0 to 4 open, dup gives 5 and a limit of 5 leaves no room for another.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again.
    rlimit exhausted = limits;
    exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    home.reset();
    // The limit is restored before the captured text is fetched, since reading it back needs a
    // descriptor again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    const std::string error = testing::internal::GetCapturedStderr();

    // With its directories impossible to open, the removal must have left the tree whole.
    EXPECT_TRUE(fs::exists(where / "a" / "b"));
    EXPECT_EQ(error, "hook_chain: removing the sandbox " + where.string() +
                         ": could not list it: Too many open files\n");
}

// A bind mount, undone when the test ends however it ends.
class BindMount {
  public:
    // A failed mount is recorded and not thrown, because a system may refuse bind mounts even to
    // root; the test then skips with the text mount wrote.
    BindMount(const fs::path& from, const fs::path& onto) : onto_(onto) {
        const process::ProcessResult r =
            process::run_process({"/bin/mount", {"--bind", from.string(), onto.string()}, {}}, "");
        mounted_ = r.code == 0;
        error_ = r.output.stderr_bytes;
    }
    ~BindMount() {
        // The unmount happens only if the mount succeeded, as otherwise it might undo a mount that
        // someone else made at that place.
        if (mounted_) process::run_process({"/bin/umount", {onto_.string()}, {}}, "");
    }
    // A copy would unmount the same place a second time when it was destroyed.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    fs::path onto_;
    bool mounted_ = false;
    std::string error_;
};

// The listing a failing case's report would carry for `home`, a home of the case `context`
// belongs to.
std::string listing_of_failed_case(harness::CaseContext& context,
                                   std::optional<support::SandboxHome>& home) {
    // The exception is thrown while released is alive, so its destructor runs during unwinding,
    // just as the sandbox of a failing case is released.
    try {
        const support::SandboxHome released = std::move(*home);
        // Ownership has already moved to released, so this only empties the caller's optional.
        home.reset();
        throw std::runtime_error("the case failed");
    } catch (const std::runtime_error&) {
    }
    // The sandbox has been released by now, so the report can only show what was recorded during
    // the release.
    return support::CaseRecord::of(context).report();
}

TEST(SandboxHome, RemovalAndListingNeverEnterAMountPointAndNameIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    TempDir tmp;
    // The outside directory is on the sandbox's own file system: the device numbers are equal.
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "precious", "keep me");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // The context is handed to create, which ties the sandbox to the record that the report is
    // read from later.
    harness::CaseContext context;
    std::optional<support::SandboxHome> home = support::SandboxHome::create(context);
    ::unsetenv("TMPDIR");
    const fs::path where = home->path();
    fs::create_directories(where / "perch" / "mnt");
    // A bind mount needs an existing target of the same kind, hence a file for the file and a
    // directory for the directory. The third entry, own, is an ordinary one that must still be
    // removed.
    write_text(where / "perch" / "bound-file", "");
    write_text(where / "perch" / "own", "");
    {
        // The mounts live in an inner scope so that they are undone before the final remove_all.
        const BindMount directory(outside, where / "perch" / "mnt");
        const BindMount file(outside / "precious", where / "perch" / "bound-file");
        // Skipping returns from the test, and the destructors undo whichever of the two mounts did
        // succeed.
        if (!directory.mounted() || !file.mounted()) {
            GTEST_SKIP() << "mount --bind failed here: " << directory.error() << file.error();
        }
        testing::internal::CaptureStderr();
        const std::string listing = listing_of_failed_case(context, home);
        const std::string error = testing::internal::GetCapturedStderr();

        EXPECT_EQ(read_text(outside / "precious"), "keep me");
        EXPECT_NE(listing.find("  perch/bound-file  mount point, not entered\n"
                               "  perch/mnt  mount point, not entered\n"
                               "  perch/own  file, 0 bytes\n"),
                  std::string::npos)
            << listing;
        // The name "precious" exists only in the outside directory, so its appearance would prove
        // that the walk had entered the mount.
        EXPECT_EQ(listing.find("precious"), std::string::npos) << listing;
        EXPECT_EQ(error, "hook_chain: removing the sandbox " + where.string() +
                             ": left perch/bound-file (a mount point, not entered); left perch/mnt "
                             "(a mount point, not entered)\n");
        EXPECT_FALSE(fs::exists(where / "perch" / "own"));
    }
    EXPECT_EQ(read_text(outside / "precious"), "keep me");
    // The two mount points kept the sandbox from being removed, so the test clears it away itself.
    // This is harmless only because the mounts are gone; before that it would have deleted the
    // outside files.
    fs::remove_all(where);
}

TEST(SandboxHome, ARootSwappedForALinkIsNamedAndNothingOutsideIsListedOrRemoved) {
    TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside / "sub");
    write_text(outside / "precious", "keep me");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    harness::CaseContext context;
    std::optional<support::SandboxHome> home = support::SandboxHome::create(context);
    ::unsetenv("TMPDIR");
    const fs::path where = home->path();
    write_text(where / "left-by-kez", "x\n");
    // What a kez could do: move the home away and put a link to another directory in its place.
    const fs::path moved = tmp.path() / "moved-away";
    // A rename leaves the directory itself unchanged, so code that holds it open still reaches it,
    // while code that goes by the path now meets the link.
    fs::rename(where, moved);
    fs::create_directory_symlink(outside, where);

    testing::internal::CaptureStderr();
    const std::string listing = listing_of_failed_case(context, home);
    const std::string error = testing::internal::GetCapturedStderr();

    // The report has to say both that the path misleads and where the real sandbox went, and then
    // list the real one's content.
    EXPECT_NE(listing.find("  its path names a link to " + outside.string() +
                           ", not the sandbox; listed is the sandbox itself, now at " +
                           moved.string() + "\n  left-by-kez  file, 2 bytes:\n    x\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("precious"), std::string::npos) << listing;
    // The removal follows the directory that is held: the moved sandbox goes, while the link and
    // its target stay.
    EXPECT_EQ(error, "hook_chain: removing the sandbox " + where.string() +
                         ": its path named a link to " + outside.string() +
                         ", not the sandbox (left as it is); the sandbox, moved to " +
                         moved.string() + ", is removed\n");
    EXPECT_EQ(read_text(outside / "precious"), "keep me");
    EXPECT_TRUE(fs::is_directory(outside / "sub"));
    EXPECT_EQ(fs::read_symlink(where), outside) << "the link is kez's, left where it is";
    EXPECT_FALSE(fs::exists(moved));
}

TEST(SandboxHome, LinksInsideAreRemovedNeverFollowed) {
    TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "precious", "keep me");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    harness::CaseContext context;
    std::optional<support::SandboxHome> home = support::SandboxHome::create(context);
    ::unsetenv("TMPDIR");
    const fs::path where = home->path();
    fs::create_directory_symlink(outside, where / "dir-link");
    // One link to a directory and one to a file, since a walk could wrongly descend into the first
    // or read the second.
    fs::create_symlink(outside / "precious", where / "file-link");
    const std::string listing = listing_of_failed_case(context, home);
    EXPECT_NE(listing.find("  dir-link  link to " + outside.string() + "\n  file-link  link to " +
                           (outside / "precious").string() + "\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(read_text(outside / "precious"), "keep me");
    // symlink_status looks at the name itself. A plain exists would follow a link and report a
    // dangling one as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(where)));
}

// A leftover process of kez swapping an entry of the sandbox with something outside it, at the
// moment the walk has examined the entry and not yet acted on it (the seam), as a
// renameat2(RENAME_EXCHANGE) loop would now and then.
class SwapAtTheSeam {
  public:
    SwapAtTheSeam(const fs::path& root, std::string entry, fs::path outside)
        : root_(root), entry_(std::move(entry)), outside_(std::move(outside)) {}
    // The returned function refers to this object, so the object must stay alive and in place for
    // the whole walk. The walk calls it with each entry's path relative to the root.
    support::SandboxDirectory::WalkSeam seam() {
        return [this](const std::string& relative) {
            // Only the chosen entry triggers the swap, and only once; a second exchange would put
            // everything back and hide the effect.
            if (relative != entry_ || swapped_) return;
            // RENAME_EXCHANGE swaps the two names in one atomic step, so both must exist and
            // neither is absent at any moment.
            swapped_ = ::renameat2(AT_FDCWD, (root_ / entry_).c_str(), AT_FDCWD, outside_.c_str(),
                                   RENAME_EXCHANGE) == 0;
            // The reason is kept for the test to report. If the swap never happened the other
            // expectations would prove nothing, which is why the tests assert swapped().
            if (!swapped_) error_ = std::strerror(errno);
        };
    }
    bool swapped() const { return swapped_; }
    const std::string& error() const { return error_; }

  private:
    fs::path root_;
    std::string entry_;
    fs::path outside_;
    bool swapped_ = false;
    std::string error_;
};

TEST(SandboxWalks, ActOnlyOnTheEntryTheyExamined) {
    const std::string changed = "it changed while the suite looked at it";
    struct Row {
        const char* what;
        bool outside_is_a_link;  // else an outside directory holding five files
    };
    for (const Row& row :
         {Row{"a directory swapped with an outside directory", false},
          Row{"a locked directory swapped with a link to an outside file", true}}) {
        SCOPED_TRACE(row.what);
        TempDir tmp;
        const fs::path root = tmp.path() / "sandbox", outside = tmp.path() / "outside";
        const fs::path precious = tmp.path() / "precious";
        write_text(precious, "keep me");
        // The permissions are set explicitly so that a later comparison can tell whether the walk
        // changed them through the link.
        fs::permissions(precious, fs::perms::owner_read | fs::perms::owner_write);
        if (row.outside_is_a_link) {
            // Giving back the owner's access by path would follow this link and change the mode of
            // the precious file.
            fs::create_symlink(precious, outside);
        } else {
            // These files would be listed, or deleted, by a walk that reopened the directory by
            // name after the swap.
            for (int i = 0; i < 5; ++i) write_text(outside / std::to_string(i), "keep me");
        }
        write_text(root / "perch" / "sub" / "own", "the sandbox's");
        // Without its owner's access the walk must give it back before it can empty it.
        if (row.outside_is_a_link) fs::permissions(root / "perch" / "sub", fs::perms::owner_read);

        // The listing of a failing case first, then the removal, each meeting the swap.
        for (const bool removing : {false, true}) {
            support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
            SwapAtTheSeam swap(root, "perch/sub", outside);
            std::string said;
            if (removing) {
                const support::SandboxLeftovers left = sandbox.remove_all(swap.seam());
                for (const std::string& line : left.lines) said += line + "\n";
                EXPECT_NE(said.find("left perch/sub (" + changed + ")"), std::string::npos) << said;
            } else {
                // The listing is a temporary, but the loop binds a reference to its entries
                // member, which keeps the whole listing alive until the loop ends.
                for (const support::SandboxEntry& entry :
                     sandbox.list(100, 4096, swap.seam()).entries) {
                    said += entry.path + " " + entry.detail + "\n";
                }
                EXPECT_NE(said.find("perch/sub (could not list: " + changed + ")"),
                          std::string::npos)
                    << said;
            }
            ASSERT_TRUE(swap.swapped()) << swap.error();
            // What was swapped in is untouched; swapping back leaves both where they began.
            EXPECT_EQ(said.find("keep me"), std::string::npos) << said;
            EXPECT_EQ(read_text(precious), "keep me");
            // A chmod that had gone through the link would show here, even though the file's
            // content would be the same.
            EXPECT_EQ(fs::status(precious).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
            if (!row.outside_is_a_link) {
                // After the exchange the outside directory stands under the sandbox's name, so its
                // five files are looked for there.
                for (int i = 0; i < 5; ++i) {
                    EXPECT_EQ(read_text(root / "perch" / "sub" / std::to_string(i)), "keep me");
                }
            }
            // The same exchange a second time restores both names, which the next pass needs in
            // order to start from the same state.
            ASSERT_EQ(::renameat2(AT_FDCWD, (root / "perch" / "sub").c_str(), AT_FDCWD,
                                  outside.c_str(), RENAME_EXCHANGE),
                      0);
        }
    }
}

TEST(SandboxListing, AFileSwappedBeforeItIsReadIsNotShown) {
    TempDir tmp;
    const fs::path root = tmp.path() / "sandbox", outside = tmp.path() / "outside";
    write_text(outside, "a secret of the machine's");
    write_text(root / "perch" / "info.json", "{}");
    const support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
    // The entry is an ordinary file when it is examined and the outside file when it would be
    // read, so a check by name alone would let the secret into the report.
    SwapAtTheSeam swap(root, "perch/info.json", outside);
    std::string said;
    for (const support::SandboxEntry& entry : sandbox.list(100, 4096, swap.seam()).entries) {
        // The content is optional, and an entry that was not read adds an empty text.
        said += entry.path + " " + entry.detail + " " + entry.content.value_or("") + "\n";
    }
    ASSERT_TRUE(swap.swapped()) << swap.error();
    EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    EXPECT_NE(said.find("perch/info.json changed while being listed"), std::string::npos) << said;
}

// A name cannot be unlinked only while it names a given file; the removal looks again right before,
// so a file a leftover swapped in after the first look keeps its name.
TEST(SandboxRemoval, AFileSwappedAfterItsLookIsLeftAndNamed) {
    TempDir tmp;
    const fs::path root = tmp.path() / "sandbox", outside = tmp.path() / "outside";
    write_text(outside, "keep me");
    write_text(root / "perch" / "own", "the sandbox's");
    support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
    SwapAtTheSeam swap(root, "perch/own", outside);
    const support::SandboxLeftovers left = sandbox.remove_all(swap.seam());
    ASSERT_TRUE(swap.swapped()) << swap.error();
    // The outside file now carries the sandbox's name and must survive there, while the sandbox's
    // own file sits outside, equally untouched.
    EXPECT_EQ(read_text(root / "perch" / "own"), "keep me");
    EXPECT_EQ(read_text(outside), "the sandbox's");
    ASSERT_FALSE(left.lines.empty());
    // Only the first line is pinned: it must name the file itself and give the reason it was left.
    EXPECT_EQ(left.lines[0], "left perch/own (it changed while the suite looked at it)");
}

TEST(SandboxListing, AFileWithASecondLinkIsNotRead) {
    TempDir tmp;
    const fs::path root = tmp.path() / "sandbox";
    write_text(tmp.path() / "outside", "a secret of the machine's");
    fs::create_directories(root);
    // A hard link is an ordinary regular file to every check of its type. Its link count of 2 is
    // the only sign that the content also belongs to a name elsewhere.
    fs::create_hard_link(tmp.path() / "outside", root / "cache");
    const support::SandboxDirectory sandbox = support::SandboxDirectory::open(root);
    const support::SandboxListing listing = sandbox.list(100, 4096);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_FALSE(listing.entries[0].content);
    EXPECT_EQ(listing.entries[0].detail, "2 links, not read");
}

TEST(SandboxHome, SandboxesOfRunsThatEndedAreRemovedOnStartAndNothingElse) {
    TempDir tmp;
    // This directory lies beside TMPDIR, not in it, and serves as the target of a link that the
    // cleanup must not follow.
    const fs::path elsewhere = tmp.path() / "elsewhere";
    const fs::path temp = tmp.path() / "temp";
    fs::create_directories(elsewhere);
    fs::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);
    // The sandbox of a run alive (this one); the first of a run is also when the cleanup runs.
    std::optional<support::SandboxHome> alive = support::SandboxHome::create();
    // A run killed while its case ran: its sandbox stays.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    // SIGKILL cannot be caught, so no destructor runs and the child's sandbox stays, as after a
    // real crash.
    if (killed == 0) {
        const support::SandboxHome home = support::setup_home();
        support::create_agent(home, "agent", "session");
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    // Waiting also reaps the child, so its process is entirely gone before the cleanup judges
    // whether the run has ended.
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp)) {
        // The sandbox left behind is found by exclusion: TMPDIR holds just the live run's and the
        // killed run's.
        if (entry.path() != alive->path()) left.push_back(entry.path());
    }
    ASSERT_EQ(left.size(), 1u);
    char mark[64];
    // The mark is taken from the killed run's sandbox. Copied onto other directories it makes them
    // look just as ended, so each of them can be spared only for its own distinguishing reason.
    const ssize_t n = ::getxattr(left[0].c_str(), "user.hook_chain.run", mark, sizeof mark);
    if (n <= 0) {
        ::unsetenv("TMPDIR");
        GTEST_SKIP() << "this file system keeps no extended attributes: " << std::strerror(errno);
    }
    const auto mark_as_ended = [&](const fs::path& dir) {
        fs::create_directories(dir);
        ASSERT_EQ(::setxattr(dir.c_str(), "user.hook_chain.run", mark, static_cast<size_t>(n), 0),
                  0);
    };
    // What must stay besides: a directory named like a sandbox but not marked, one marked but
    // named otherwise, one of another user, and a link to one whose run ended.
    fs::create_directories(temp / "hook_chain-nomark");
    mark_as_ended(temp / "hook_chain-toolong");
    mark_as_ended(temp / "hook_chain-others");
    // The owner changes last, after the mark is set, so that ownership is the only thing left to
    // spare this directory.
    ASSERT_EQ(::chown((temp / "hook_chain-others").c_str(), 65534, 65534), 0);
    mark_as_ended(elsewhere / "ended");
    // The link's name has the sandbox form and its target is marked as ended, so only being a link
    // protects it.
    fs::create_directory_symlink(elsewhere / "ended", temp / "hook_chain-linked");

    testing::internal::CaptureStderr();
    support::remove_sandboxes_of_ended_runs();
    const std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("TMPDIR");

    // The count covers the killed run's sandbox alone; the five other candidates and the live
    // sandbox are not in it.
    EXPECT_EQ(said, "hook_chain: removed 1 sandbox left by runs that have ended\n");
    EXPECT_FALSE(fs::exists(left[0]));
    for (const fs::path& kept :
         {alive->path(), temp / "hook_chain-nomark", temp / "hook_chain-toolong",
          temp / "hook_chain-others", temp / "hook_chain-linked", elsewhere / "ended"}) {
        // symlink_status checks that the link itself is still there, not just the directory it
        // points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    }
    testing::internal::CaptureStderr();
    support::remove_sandboxes_of_ended_runs();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing more to remove, nothing said";
}

TEST(SandboxListing, IsBoundedInEntriesRowsAndValues) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "many");
    // The tree comes to 2003 entries: two directories, one spool and 2000 files. With 500 of them
    // listed, 1503 remain to be counted.
    for (int i = 0; i < 2000; ++i) write_text(tmp.path() / "many" / std::to_string(i), "");
    fs::create_directories(tmp.path() / "a-perch");
    const std::string long_body(5000, 'b');
    const support::SandboxDirectory root = support::SandboxDirectory::open(tmp.path());
    // The 150 messages exceed the 100 rows shown, and each body of 5000 bytes is cut after 1024,
    // which leaves the 3976 named below.
    for (int i = 0; i < 150; ++i)
        support::seed_spool_message(support::SandboxPath(root) / "a-perch", "f", long_body);
    const std::string text = support::describe_sandbox(root);
    // a-perch/, its spool, many/ and 497 of its files.
    EXPECT_NE(text.find("  ... 1503 more entries not listed\n"), std::string::npos) << text.size();
    EXPECT_NE(text.find("spool a-perch/spool.db, table messages, more than 100 rows:\n"),
              std::string::npos);
    EXPECT_NE(text.find(" body='" + std::string(1024, 'b') + "' (3976 bytes more) "),
              std::string::npos);
    // It stops reading there: the rows beyond are neither shown nor counted.
    EXPECT_TRUE(text.ends_with("  ... more rows, not read\n")) << text.substr(text.size() - 200);
    // The 100 rows of 1024 bytes account for about 102,000 bytes, so the total stays bounded
    // although the bodies alone hold 750,000.
    EXPECT_LT(text.size(), 200'000u);
}

TEST(SandboxHome, ACreationFailureNamesTheDirectoryAndTheReason) {
    ::setenv("TMPDIR", "/proc/self/no-such-dir", 1);
    try {
        // Nothing can create a directory in /proc, not even root, so this fails in the same way
        // whoever runs the tests.
        support::SandboxHome::create();
        ADD_FAILURE() << "creation should fail";
    } catch (const support::StepError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "step failed: could not create a sandbox home in /proc/self/no-such-dir: "
                  "No such file or directory");
    }
    ::unsetenv("TMPDIR");
}

TEST(SetupHome, WritesTheAssistantsConfigurationExactly) {
    const support::SandboxHome home = support::setup_home();
    const std::string p(support::configured_cli_path());
    const std::string settings = read_text(home.path() / ".claude" / "settings.json");
    // The path is pasted in unescaped, so the comparison holds for a configured path without
    // characters that JSON must escape.
    EXPECT_EQ(settings, R"({"env":{"KEZ":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})");
    // The fixed text is 44 bytes long and the path appears twice, so a path of 10 bytes gives 64.
    EXPECT_EQ(settings.size(), 44 + 2 * p.size());
    const std::string live = read_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json");
    EXPECT_EQ(live, R"({"ids":[],"last_used":""})");
    EXPECT_EQ(live.size(), 25u);
}

TEST(SetupHome, BackslashesInThePathBecomeSlashesAndNothingElseChanges) {
    // With slashes in place of backslashes the path needs no JSON escaping. Spaces and non-ASCII
    // letters pass through unchanged.
    EXPECT_EQ(support::settings_json_for(R"(C:\tools\kez.exe)"),
              R"({"env":{"KEZ":"C:/tools/kez.exe","LIVE":"C:/tools/kez.exe live"},"hooks":{}})");
    EXPECT_EQ(
        support::settings_json_for("/opt/k é z/bin/kez"),
        R"({"env":{"KEZ":"/opt/k é z/bin/kez","LIVE":"/opt/k é z/bin/kez live"},"hooks":{}})");
}

TEST(CreateAgent, BuildsThePerchWithInfoAndNoMarkers) {
    const support::SandboxHome home = support::setup_home();
    const support::SandboxPath perch =
        support::create_agent(home, "msg-agent", "test-session-msg-002");
    EXPECT_EQ(perch.full(), home.path() / ".zmt" / "kezery" / "msg-agent");
    EXPECT_TRUE(fs::is_directory((perch / "inbox").full()));
    EXPECT_TRUE(fs::is_empty((perch / "inbox").full()));
    // The pid written is that of this test process, so the expected text has to be put together at
    // run time.
    EXPECT_EQ(read_text((perch / "info.json").full()),
              R"({"kez_id":"msg-agent","started":"12:00:00 PDT","mode":"listen","pid":)" +
                  std::to_string(::getpid()) +
                  R"(,"session_id":"test-session-msg-002","state":"listener"})");
    EXPECT_EQ(fs::file_size((perch / "ready").full()), 0u);
    // These names must not exist yet: a marker, spool or cache made during setup would be mistaken
    // for something kez did.
    for (const support::SandboxPath& absent :
         {perch / kez::idle_ready, perch / kez::has_messages, perch / kez::spool_file,
          support::data_root(home) / kez::session_cache}) {
        EXPECT_FALSE(support::path_exists(absent)) << absent.string();
    }
}

TEST(CreateAgent, TwiceForTheSameNameRewritesInfoAndReady) {
    const support::SandboxHome home = support::setup_home();
    const support::SandboxPath perch = support::create_agent(home, "twice-agent", "first-session");
    // Stale content is put in on purpose, since a ready file that was merely left alone would
    // otherwise look the same as one rewritten empty.
    support::write_file(perch / "ready", "stale");
    EXPECT_EQ(support::create_agent(home, "twice-agent", "second-session"), perch);
    EXPECT_NE(read_text((perch / "info.json").full()).find(R"("session_id":"second-session")"),
              std::string::npos);
    EXPECT_EQ(fs::file_size((perch / "ready").full()), 0u);
}

TEST(CreateAgent, ANameJsonMustEscapeIsEscapedInInfoButNotInThePath) {
    const support::SandboxHome home = support::setup_home();
    // The name holds a backslash followed by a letter t as well as a real tab, so confusing the
    // two changes the result. The space after \x01 also ends that escape in the source.
    const std::string name = "q\"b\\t\tc\x01 é";
    const support::SandboxPath perch = support::create_agent(home, name, "s");
    EXPECT_EQ(perch.full().filename().string(), name);
    EXPECT_TRUE(
        read_text((perch / "info.json").full()).starts_with(R"({"kez_id":"q\"b\\t\tc\u0001 é",)"));
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
    std::string every_control;
    for (char c = 1; c < 0x20; ++c) every_control += c;
    // The slash, the accented letter and 0x7f may all stand unescaped in JSON, so they must come
    // out as they went in.
    const nlohmann::ordered_json value = {{"s", every_control + "\"\\/é\x7f"}};
    EXPECT_EQ(support::compact_json(value),
              R"({"s":"\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
              R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
              R"(\u001d\u001e\u001f\"\\/é)"
              "\x7f"
              R"("})");
}

TEST(HookInput, DocumentsAreCompactWithMembersInOrder) {
    EXPECT_EQ(kez::hook_check_input("test-session-msg-002"),
              R"({"session_id":"test-session-msg-002"})");
    const std::string idle = kez::hook_idle_input("test-session-idle-004");
    EXPECT_EQ(idle, R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})");
    // The size counts bytes: 42 of fixed text and 21 of session id make 63, with no newline at the
    // end.
    EXPECT_EQ(idle.size(), 63u);
}

// A directory held as a case holds its sandbox, and the places below it.
struct HeldTemp {
    TempDir tmp;
    // The order of the members matters: tmp has to exist before root can open it, and on
    // destruction root lets go before the directory is removed.
    support::SandboxDirectory root = support::SandboxDirectory::open(tmp.path());
    // at() gives the place as the suite's own steps address it, while full() gives the plain path
    // by which a test prepares or inspects it from outside.
    support::SandboxPath at(const std::string& relative) const {
        return support::SandboxPath(root) / relative;
    }
    fs::path full(const std::string& relative) const { return tmp.path() / relative; }
};

TEST(Files, OnlyARegularFileWithOneLinkWithinTheBoundIsRead) {
    const HeldTemp held;
    // Opening a FIFO for reading normally waits for a writer, so a reader that did not guard
    // against it would hang here and not fail.
    ASSERT_EQ(::mkfifo(held.full("fifo").c_str(), 0600), 0);
    // Followed, this link would lead to a device that never reports an end.
    fs::create_symlink("/dev/zero", held.full("zero"));
    fs::create_directory(held.full("dir"));
    { std::ofstream huge(held.full("huge"), std::ios::binary); }
    // The size is one byte past the limit. Extending an empty file this way leaves a hole where
    // file systems support it, so it need not cost 16 megabytes of disk.
    fs::resize_file(held.full("huge"), support::read_file_limit + 1);
    const TempDir outside;
    write_text(outside.path() / "secret", "outside");
    fs::create_hard_link(outside.path() / "secret", held.full("hard"));
    const std::pair<std::string, std::string> refused[] = {
        {"fifo", "could not read {}: found a FIFO, not a regular file"},
        {"zero", "could not open {}: Too many levels of symbolic links"},
        {"dir", "could not read {}: found a directory, not a regular file"},
        {"huge", "could not read {}: it holds more than 16777216 bytes"},
        {"hard", "could not read {}: found a file with 2 links, not a regular file"},
    };
    for (const auto& [name, found] : refused) {
        // The path replaces the "{}" in the row's text, and the 2 skips those two characters.
        const std::string expected = "step failed: " + found.substr(0, found.find("{}")) +
                                     held.full(name).string() + found.substr(found.find("{}") + 2);
        try {
            support::read_file(held.at(name));
            ADD_FAILURE() << name << " should not be read";
        } catch (const support::StepError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    // A spool is opened by SQLite, which would wait for a FIFO's first page for ever.
    fs::create_directory(held.full("perch"));
    ASSERT_EQ(::mkfifo(held.full("perch/spool.db").c_str(), 0600), 0);
    try {
        support::SpoolConnection spool(held.at("perch"), support::SpoolAccess::read);
        ADD_FAILURE() << "a FIFO spool should not be opened";
    } catch (const support::SpoolRefused& e) {
        // This refusal has a type of its own and names only the spool's file, not its full path as
        // the StepError messages above do.
        EXPECT_EQ(e.finding(), "spool.db should be a regular file with one link, found a FIFO");
    }
}

TEST(Files, ReadingAFileThatIsNotUtf8IsAnError) {
    const HeldTemp held;
    // The byte 0xff cannot occur in UTF-8. read_file hands it back as it is, and only
    // read_utf8_file objects.
    support::write_file(held.at("cache"), "ok \xff");
    EXPECT_EQ(support::read_file(held.at("cache")), "ok \xff");
    EXPECT_THROW(support::read_utf8_file(held.at("cache")), support::StepError);
    support::write_file(held.at("cache"), "ok \xc3\xa9");
    EXPECT_EQ(support::read_utf8_file(held.at("cache")), "ok \xc3\xa9");
}

// What a kez may leave in the suite's way: a link (or a hard link) where the suite writes, reads
// or looks next. Every step refuses it, and the place outside stays exactly as it was.
TEST(Files, NoStepGoesThroughALinkOutOfTheSandbox) {
    // One outside directory serves all the rows, so anything a row did to it would also show in
    // the rows after it.
    const TempDir outside;
    write_text(outside.path() / "precious", "keep me");
    struct Row {
        const char* what;
        std::function<void(const HeldTemp&)> leave;  // what a kez leaves in the perch
        std::function<void(const HeldTemp&)> step;   // what the suite does next
    };
    const fs::path precious = outside.path() / "precious";
    const Row rows[] = {
        {"the perch a link to an outside directory",
         [&](const HeldTemp& h) { fs::create_directory_symlink(outside.path(), h.full("perch")); },
         [](const HeldTemp& h) { support::write_file(h.at("perch/.has-messages"), ""); }},
        {"the perch a link, a directory chain below it",
         [&](const HeldTemp& h) { fs::create_directory_symlink(outside.path(), h.full("perch")); },
         [](const HeldTemp& h) { support::create_directory_chain(h.at("perch/inbox")); }},
        {"the perch a link, a marker looked for",
         [&](const HeldTemp& h) { fs::create_directory_symlink(outside.path(), h.full("perch")); },
         [](const HeldTemp& h) { support::path_exists(h.at("perch/precious")); }},
        {"the perch a link, a file read",
         [&](const HeldTemp& h) { fs::create_directory_symlink(outside.path(), h.full("perch")); },
         [](const HeldTemp& h) { support::read_file(h.at("perch/precious")); }},
        {"a marker a link to an outside file",
         [&](const HeldTemp& h) { fs::create_symlink(precious, h.full("perch/.has-messages")); },
         [](const HeldTemp& h) { support::write_file(h.at("perch/.has-messages"), ""); }},
        {"a marker a dangling link to an outside name",
         [&](const HeldTemp& h) {
             // Creating a file through a dangling link makes the link's target, so a followed
             // write would leave "created" outside.
             fs::create_symlink(outside.path() / "created", h.full("perch/.has-messages"));
         },
         [](const HeldTemp& h) { support::write_file(h.at("perch/.has-messages"), ""); }},
        {"a marker a hard link to an outside file",
         [&](const HeldTemp& h) { fs::create_hard_link(precious, h.full("perch/.has-messages")); },
         [](const HeldTemp& h) { support::write_file(h.at("perch/.has-messages"), ""); }},
        {"the cache a link to an outside file",
         [&](const HeldTemp& h) { fs::create_symlink(precious, h.full("perch/.session-cache")); },
         [](const HeldTemp& h) { support::read_file(h.at("perch/.session-cache")); }},
    };
    for (const Row& row : rows) {
        const HeldTemp held;
        fs::create_directory(held.full("other"));
        // The label decides the setup here: rows that begin with "the perch" make that name a link
        // themselves, while the others need a real directory first. Rewording a label can
        // therefore change what its row tests.
        if (!std::string(row.what).starts_with("the perch"))
            fs::create_directory(held.full("perch"));
        row.leave(held);
        EXPECT_THROW(row.step(held), support::StepError) << row.what;
        EXPECT_EQ(read_text(precious), "keep me") << row.what;
        // The hard-link row has a second name for the file while it runs, so 2 is right for it and
        // 1 for the rest. This too goes by the label's wording.
        EXPECT_EQ(fs::hard_link_count(precious),
                  std::string(row.what).find("hard") == std::string::npos ? 1u : 2u)
            << row.what;
        // These three names are what the steps would have made outside had they followed the
        // links.
        EXPECT_FALSE(fs::exists(outside.path() / ".has-messages")) << row.what;
        EXPECT_FALSE(fs::exists(outside.path() / "inbox")) << row.what;
        EXPECT_FALSE(fs::exists(outside.path() / "created")) << row.what;
        // Removing the marker drops the hard link, so the count is back at 1 for the next row.
        // Where there is no such file, remove just returns false.
        fs::remove(held.full("perch/.has-messages"));
    }
}

TEST(Files, AMarkerIsAnEntryOfAnyKindAndALinkIsNotFollowed) {
    const HeldTemp held;
    fs::create_directory(held.full("dir"));
    fs::create_symlink(held.full("dir"), held.full("link"));
    fs::create_symlink(held.full("missing"), held.full("dangling"));
    EXPECT_TRUE(support::path_exists(held.at("dir")));
    EXPECT_TRUE(support::path_exists(held.at("link")));
    // The entry itself is what counts, not what it points to, so a dangling link is present here
    // where std::filesystem::exists would say it is not.
    EXPECT_TRUE(support::path_exists(held.at("dangling")));
    EXPECT_FALSE(support::path_exists(held.at("missing")));
}

TEST(Files, OnlyAMissingFileOrAFileInPlaceOfADirectoryIsAbsent) {
    const HeldTemp held;
    support::write_file(held.at("file"), "");
    // A file standing where the directory should be proves that nothing can lie below it, so the
    // answer is a plain no and not an error.
    EXPECT_FALSE(support::path_exists(held.at("file/.idle-ready")));  // ENOTDIR

    fs::create_directory_symlink(held.full("file"), held.full("linked-perch"));
    // Names on common Linux file systems end at 255 bytes, so 300 makes the lookup itself fail.
    const std::string long_name(300, 'n');
    const std::pair<std::string, std::string> unexaminable[] = {
        {"linked-perch/.idle-ready", "Too many levels of symbolic links"},
        {long_name, "File name too long"}};
    for (const auto& [name, reason] : unexaminable) {
        try {
            // Answering "absent" in these cases would let a check for a missing marker pass
            // without having looked, so an error is required.
            support::path_exists(held.at(name));
            ADD_FAILURE() << name << " should not be examinable";
        } catch (const support::StepError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "step failed: could not examine " + held.full(name).string() + ": " + reason);
        }
    }
}

}  // namespace
