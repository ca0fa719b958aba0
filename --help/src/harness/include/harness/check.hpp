// Checks for case bodies. A failing check throws CheckFailure, which unwinds the body (so every
// resource it holds is released in reverse order) and is turned into a failed case by the harness.
// Each check records where it was written, so the report can point at the line.
#pragma once

#include <exception>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

namespace harness {

class CheckFailure : public std::exception {
  public:
    CheckFailure(std::string text, std::source_location where)
        : text_(std::move(text)), where_(where) {}
    // Stops at the first NUL; the report uses text(), which carries every byte.
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const noexcept { return text_; }
    const std::source_location& where() const noexcept { return where_; }

  private:
    std::string text_;
    std::source_location where_;
};

[[noreturn]] inline void fail(std::string message,
                              std::source_location where = std::source_location::current()) {
    throw CheckFailure(std::move(message), where);
}

// A yes/no check with a message of its own.
inline void check(bool condition, std::string_view message,
                  std::source_location where = std::source_location::current()) {
    if (!condition) fail(std::string(message), where);
}

// A yes/no check without a message: the report names the condition as the scenario words it.
inline void check_that(bool condition, std::string_view condition_text,
                       std::source_location where = std::source_location::current()) {
    if (!condition) fail("assertion failed: " + std::string(condition_text), where);
}

namespace detail {
template <class Found, class Expected>
[[noreturn]] void fail_unequal(const Found& found, const Expected& expected,
                               std::string_view message, std::source_location where) {
    std::ostringstream text;
    if (!message.empty()) text << message << '\n';
    text << "found: " << found << '\n' << "expected: " << expected;
    fail(text.str(), where);
}
}  // namespace detail

// An equality check; the report shows the value found and the value expected on lines of their
// own, after the message when there is one.
template <class Found, class Expected>
void check_eq(const Found& found, const Expected& expected, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
    if (!(found == expected)) detail::fail_unequal(found, expected, message, where);
}

}  // namespace harness
