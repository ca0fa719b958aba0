// An agent's spool database: messages waiting for delivery, marked delivered once handed over.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kez {

struct SpoolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SpoolMessage {
    std::int64_t id;
    std::string from;
    std::string body;
};

class Spool {
  public:
    // Opens (creating when asked) the database and makes sure the messages table exists. Each
    // statement waits up to `busy_wait` for another process's lock, then throws SpoolError.
    Spool(const std::filesystem::path& path, bool create, std::chrono::milliseconds busy_wait);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void add(const std::string& from, const std::string& body, std::int64_t created_at,
             std::int64_t ttl_seconds);

    // In one transaction: takes every pending row that has not expired at `now`, hands them to
    // `hand_over`, and marks them delivered only if it returns true. A message is therefore never
    // marked delivered without having been handed over, and never handed over twice.
    std::size_t drain(std::int64_t now,
                      const std::function<bool(const std::vector<SpoolMessage>&)>& hand_over);

    // Whether a pending row that has not expired at `now` waits, once no drain holds the spool.
    bool has_pending(std::int64_t now);

  private:
    void exec(const char* sql);

    sqlite3* db_ = nullptr;
};

}  // namespace kez
