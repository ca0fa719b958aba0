// The children this process started and has not waited for yet, on Windows, by their job objects:
// starting registers a child's job, waiting lets it go, and an interrupt stops every one of them.
#pragma once

#include <windows.h>

#include <mutex>
#include <set>

namespace process::detail {

// What a stopped child exits with: the status Windows gives a program ended by Ctrl+C.
constexpr UINT stopped_exit_code = 0xC000013A;

struct Registry {
    std::mutex mutex;
    std::set<HANDLE> jobs;
    bool stopping = false;
};

// Never destroyed: the console's handler thread may still be stopping children while the program
// exits.
inline Registry& registry() {
    static Registry& instance = *new Registry;
    return instance;
}

}  // namespace process::detail
