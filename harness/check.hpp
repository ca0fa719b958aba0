// Checks for case bodies. A failing check throws CheckFailure, which unwinds the body (so every
// resource it holds is released in reverse order) and is turned into a failed case by the harness.
#pragma once

#include <exception>
#include <sstream>
#include <string>
#include <string_view>

namespace harness {

class CheckFailure : public std::exception {
  public:
    explicit CheckFailure(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

[[noreturn]] inline void fail(std::string message) { throw CheckFailure(std::move(message)); }

// A yes/no check with a message of its own.
inline void check(bool condition, std::string_view message) {
    if (!condition) fail(std::string(message));
}

// A yes/no check without a message: the report names the condition as the scenario words it.
inline void check_that(bool condition, std::string_view condition_text) {
    if (!condition) fail("assertion failed: " + std::string(condition_text));
}

namespace detail {
template <class Found, class Expected>
[[noreturn]] void fail_unequal(const Found& found, const Expected& expected,
                               std::string_view message) {
    std::ostringstream text;
    if (!message.empty()) text << message << '\n';
    text << "found: " << found << '\n' << "expected: " << expected;
    fail(text.str());
}
}  // namespace detail

// An equality check; the report shows the value found and the value expected on lines of their
// own, after the message when there is one.
template <class Found, class Expected>
void check_eq(const Found& found, const Expected& expected, std::string_view message = {}) {
    if (!(found == expected)) detail::fail_unequal(found, expected, message);
}

}  // namespace harness
