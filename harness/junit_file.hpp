// The JUnit report's file. It is prepared before the first case runs, so a path that cannot be
// written fails the run at once with the reason instead of after the whole run; the report is
// then written to a temporary file beside it and renamed into place only once it is complete, so
// a full disk leaves neither an empty nor a cut-off report (an older report at the path stays).
#pragma once

#include <optional>
#include <string>

namespace harness {

class JunitFile {
  public:
    // Checks that the report can be written to `path` by creating its temporary file; on failure
    // returns nothing and sets `why` to the system's reason.
    static std::optional<JunitFile> prepare(const std::string& path, std::string& why);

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
    JunitFile(std::string path, std::string temporary)
        : path_(std::move(path)), temporary_(std::move(temporary)) {}

    void discard() noexcept;

    std::string path_;
    std::string temporary_;  // empty once renamed or removed
};

}  // namespace harness
