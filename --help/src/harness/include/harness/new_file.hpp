// A file the harness has just created itself and holds open for writing. The harness writes its
// reports into directories that the program under test may write to as well, and that program may
// have read the report's path from the command line: whatever it planted at a name (a symbolic
// link, a hard link to a file elsewhere, a pipe) must make the creation fail, never be written
// through. One implementation file per platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace harness {

class NewFile {
  public:
    // Creates `path` for writing, only where nothing at all is there yet: any entry at the name,
    // a link that leads nowhere included, fails it with std::errc::file_exists. POSIX opens with
    // O_CREAT|O_EXCL|O_NOFOLLOW, Windows with CREATE_NEW on the reparse point itself. Child
    // processes do not inherit it. On failure the file is not open and `error` says why, as an
    // errno value wherever the system's error has one (so the C library's text names it).
    static NewFile create(const std::string& path, std::error_code& error);

    NewFile() = default;
    NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
    NewFile& operator=(NewFile&& other) noexcept {
        if (this != &other) {
            close_quietly();
            handle_ = std::exchange(other.handle_, none);
        }
        return *this;
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { close_quietly(); }

    bool is_open() const { return handle_ != none; }
    // Writes all of `bytes` (a short write goes on where it stopped); false with the reason.
    bool write(std::string_view bytes, std::error_code& error);
    // Closes it; false with the reason when the system reports a late write error only now.
    bool close(std::error_code& error);

  private:
    static constexpr std::intptr_t none = -1;  // also INVALID_HANDLE_VALUE on Windows
    explicit NewFile(std::intptr_t handle) : handle_(handle) {}
    void close_quietly() noexcept;

    std::intptr_t handle_ = none;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace harness
