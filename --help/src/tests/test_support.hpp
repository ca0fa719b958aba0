// Helpers shared by the project's own tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

// A private directory, removed with its contents at the end of the test.
class TempDir {
  public:
    TempDir() {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = temp / ("hook_chain_test-" + std::to_string(random()));
            // create_directory is false when the name exists already.
            if (std::filesystem::create_directory(candidate)) path_ = candidate;
        }
        if (path_.empty())
            throw std::runtime_error("could not create a directory in " + temp.string());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Writes a fixture outside any sandbox (an "outside" file a test guards), creating its directory.
inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_golden(const std::string& name) {
    return read_text(std::filesystem::path(HOOK_CHAIN_GOLDEN_DIR) / name);
}

// Compares `actual` with a golden file. With HOOK_CHAIN_UPDATE_GOLDEN=1 in the environment the
// file is rewritten instead, for a change of format made on purpose (review the diff).
inline std::string golden_or_update(const std::string& name, const std::string& actual) {
    const char* update = std::getenv("HOOK_CHAIN_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(std::filesystem::path(HOOK_CHAIN_GOLDEN_DIR) / name, std::ios::binary)
            << actual;
    }
    return read_golden(name);
}

// An output stream every write to which fails, as a full disk or a closed pipe does.
class FailingStream : public std::ostream {
    struct Buffer : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    };
    Buffer buffer_;

  public:
    FailingStream() : std::ostream(&buffer_) {}
};
