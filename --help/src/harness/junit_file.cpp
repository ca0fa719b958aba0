#include "harness/junit_file.hpp"

#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace harness {
namespace {

namespace fs = std::filesystem;

// Names taken by something else before the harness gives up: one is chance, dozens are planted.
constexpr int names_tried = 32;

}  // namespace

std::string random_name_suffix() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device random;
    std::uint32_t bits = random();
    std::string suffix;
    for (int i = 0; i < 8; ++i, bits >>= 4) suffix += digits[bits & 0xf];
    return suffix;
}

std::optional<JunitFile> JunitFile::prepare(const std::string& path, std::string& why,
                                            const std::function<std::string()>& next_suffix) {
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) {
        why = "it is a directory";
        return std::nullopt;
    }
    // Beside the report, so the rename stays on one file system and cannot fail for that.
    for (int attempt = 0; attempt < names_tried; ++attempt) {
        std::string temporary = path + ".partial-" + next_suffix();
        NewFile file = NewFile::create(temporary, ec);
        if (file.is_open()) return JunitFile(path, std::move(temporary), std::move(file));
        if (ec != std::errc::file_exists) break;
    }
    why = ec.message();
    return std::nullopt;
}

JunitFile::JunitFile(JunitFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

JunitFile& JunitFile::operator=(JunitFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
        file_ = std::move(other.file_);
    }
    return *this;
}

JunitFile::~JunitFile() { discard(); }

void JunitFile::discard() noexcept {
    file_ = NewFile();  // closed first: Windows removes no open file
    if (temporary_.empty()) return;
    std::error_code ignored;
    fs::remove(fs::path(temporary_), ignored);  // a link put there since is removed, not followed
    temporary_.clear();
}

bool JunitFile::commit(const std::string& document, std::string& why) {
    std::error_code ec;
    if (!file_.is_open() || !file_.write(document, ec) || !file_.close(ec)) {
        why = ec ? ec.message() : "writing it failed";
        discard();
        return false;
    }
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
