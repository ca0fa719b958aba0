#include "case_thread.hpp"

#include <atomic>
#include <exception>
#include <utility>

#include "harness/case_record.hpp"
#include "harness/check.hpp"
#include "harness/kept_sandbox.hpp"
#include "harness/report_text.hpp"

namespace harness {
namespace {

// What a body adds to its case from anywhere on the case's thread. It lives in run_case_body and is
// reached through a plain pointer: a thread_local with a destructor crashes at thread exit on
// MinGW-w64, whose emulated thread storage is freed before such destructors run.
struct CaseAdditions {
    std::string record;
    std::vector<std::string> kept;
};
thread_local CaseAdditions* additions = nullptr;
std::atomic<KeepSandbox> keep_choice{KeepSandbox::none};

}  // namespace

void attach_to_record(std::string_view text) {
    if (additions != nullptr) additions->record.append(text);
}

KeepSandbox keep_sandbox_choice() { return keep_choice.load(); }
void report_kept_sandbox(std::string path) {
    if (additions != nullptr) additions->kept.push_back(std::move(path));
}

namespace detail {
std::string take_record() {
    return additions != nullptr ? std::exchange(additions->record, {}) : std::string();
}
void set_keep_sandbox_choice(KeepSandbox choice) { keep_choice.store(choice); }
std::vector<std::string> take_kept_sandboxes() {
    return additions != nullptr ? std::exchange(additions->kept, {}) : std::vector<std::string>();
}
}  // namespace detail

CaseResult run_case_body(const Case& test_case) {
    CaseResult result{test_case.name, Outcome::passed, {}, {}};
    CaseAdditions mine;
    CaseAdditions* const outer = std::exchange(additions, &mine);
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    FailureKind kind = FailureKind::error;
    std::optional<SourcePlace> failed_at;
    bool body_failed = true;
    try {
        test_case.body();
        body_failed = false;
    } catch (const CheckFailure& f) {
        failure = f.text();
        kind = FailureKind::check;
        failed_at = SourcePlace{f.where().file_name(), f.where().line()};
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "case ended by an exception of unknown type";
    }
    result.duration = std::chrono::steady_clock::now() - start;
    std::string record = detail::take_record();
    result.kept_sandboxes = detail::take_kept_sandboxes();
    additions = outer;

    if (body_failed) {
        result.outcome = Outcome::failed;
        result.failure_text = bounded_text(std::move(failure), failure_text_limit);
        result.failure_kind = kind;
        result.failed_at = std::move(failed_at);
        result.record = std::move(record);
    }
    return result;
}

}  // namespace harness
