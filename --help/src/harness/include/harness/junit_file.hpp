// The JUnit report's file. It is prepared before the first case runs, so a path that cannot be
// written fails the run at once with the reason instead of after the whole run; the report is
// then written to a temporary file beside it and renamed into place only once it is complete, so
// a full disk leaves neither an empty nor a cut-off report (an older report at the path stays).
//
// The program under test can read the report's path from the suite's command line and plant a
// link or a pipe beside it. So the temporary file is made afresh under a name of its own
// (PATH.partial-<random>), refusing anything already at that name instead of opening it (see
// NewFile), and the report is written through the descriptor that made it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "harness/new_file.hpp"

namespace harness {

// Eight random hexadecimal digits, a fresh temporary name's ending.
std::string random_name_suffix();

class JunitFile {
  public:
    // Checks that the report can be written to `path` by creating its temporary file; on failure
    // returns nothing and sets `why` to the system's reason. A name already taken (by anything,
    // a link included) is passed over for the next of `next_suffix`; a few dozen taken in a row
    // fail it.
    static std::optional<JunitFile> prepare(
        const std::string& path, std::string& why,
        const std::function<std::string()>& next_suffix = random_name_suffix);

    JunitFile(JunitFile&& other) noexcept;
    JunitFile& operator=(JunitFile&& other) noexcept;
    JunitFile(const JunitFile&) = delete;
    JunitFile& operator=(const JunitFile&) = delete;
    // Removes the temporary file when the report was not put in place.
    ~JunitFile();

    // Writes `document` and renames it into place; false with the reason in `why` when it could
    // not, and then nothing is left at the temporary path.
    bool commit(const std::string& document, std::string& why);

    const std::string& path() const { return path_; }

  private:
    JunitFile(std::string path, std::string temporary, NewFile file)
        : path_(std::move(path)), temporary_(std::move(temporary)), file_(std::move(file)) {}

    void discard() noexcept;

    std::string path_;
    std::string temporary_;  // empty once renamed or removed
    NewFile file_;
};

}  // namespace harness
