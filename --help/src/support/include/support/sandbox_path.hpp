// A place below a case's sandbox: the held directory and the names that lead there from it.
//
// Every file step the suite takes in a sandbox (see files.hpp) starts from the held directory and
// goes one name at a time without following a link, so nothing a kez puts in the way (a link, a
// directory swapped for another) leads the suite outside the sandbox. The full path is only for
// messages and for what kez is told.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/sandbox_directory.hpp"

namespace support {

class SandboxPath {
  public:
    // The held directory itself. It must outlive every path made from it.
    explicit SandboxPath(const SandboxDirectory& root) : root_(&root) {}

    // One or more names below this place, joined by '/'.
    SandboxPath operator/(std::string_view names) const {
        SandboxPath below = *this;
        if (!below.relative_.empty()) below.relative_ += '/';
        below.relative_ += names;
        return below;
    }

    const SandboxDirectory& root() const { return *root_; }
    // '/' between names; empty for the held directory itself.
    const std::string& relative() const { return relative_; }
    // Where this is, for messages and for kez.
    std::filesystem::path full() const {
        return relative_.empty()
                   ? root_->path()
                   : root_->path() / std::filesystem::path(relative_).make_preferred();
    }
    std::string string() const { return full().string(); }

    friend bool operator==(const SandboxPath& a, const SandboxPath& b) {
        return a.root_ == b.root_ && a.relative_ == b.relative_;
    }

  private:
    const SandboxDirectory* root_;
    std::string relative_;
};

}  // namespace support
