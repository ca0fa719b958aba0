/*
 * Creates a temporary file early and later trades it for the finished report. prepare leaves the
 * file empty, commit reopens it, writes the document and renames it over path_, and discard
 * removes it on failure or destruction. A non-empty temporary_ marks that this object still has a
 * file to remove.
 */
#include "junit_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace harness {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::optional<JunitFile> JunitFile::prepare(const std::string& path, std::string& why) {
    std::error_code ec;
    // Beside a directory the temporary file could still be created, and only the rename in commit
    // would fail, after the run.
    if (fs::is_directory(fs::path(path), ec)) {
        why = "it is a directory";
        return std::nullopt;
    }
    // Beside the report, so the rename stays on one file system and cannot fail for that.
    std::string temporary = path + ".partial";
    // The stream does not say why opening failed, so errno is read; clearing it keeps out an
    // earlier call's error.
    errno = 0;
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
        why = errno != 0 ? errno_text(errno) : "it could not be opened";
        return std::nullopt;
    }
    return JunitFile(path, std::move(temporary));
}

JunitFile::JunitFile(JunitFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)) {
    // A moved-from string has an unspecified value; without this, other's destructor could delete
    // the file now owned here.
    other.temporary_.clear();
}

JunitFile& JunitFile::operator=(JunitFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
    }
    return *this;
}

JunitFile::~JunitFile() { discard(); }

void JunitFile::discard() noexcept {
    if (temporary_.empty()) return;
    std::error_code ignored;
    fs::remove(fs::path(temporary_), ignored);
    temporary_.clear();
}

bool JunitFile::commit(const std::string& document, std::string& why) {
    errno = 0;
    {
        std::ofstream file(temporary_, std::ios::binary | std::ios::trunc);
        if (file) file.write(document.data(), static_cast<std::streamsize>(document.size()));
        // Buffered bytes may be written only now, so a full disk can first show here, ahead of the
        // rename.
        if (file) file.close();
        if (!file) {
            why = errno != 0 ? errno_text(errno) : "writing it failed";
            discard();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(fs::path(temporary_), fs::path(path_), ec);
    if (ec) {
        why = ec.message();
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace harness
