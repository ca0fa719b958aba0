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

thread_local std::string current_record;
thread_local std::vector<std::string> kept;
std::atomic<KeepSandbox> keep_choice{KeepSandbox::none};

}  // namespace

void attach_to_record(std::string_view text) { current_record.append(text); }

KeepSandbox keep_sandbox_choice() { return keep_choice.load(); }
void report_kept_sandbox(std::string path) { kept.push_back(std::move(path)); }

namespace detail {
void clear_record() { current_record.clear(); }
std::string take_record() { return std::exchange(current_record, {}); }
void set_keep_sandbox_choice(KeepSandbox choice) { keep_choice.store(choice); }
std::vector<std::string> take_kept_sandboxes() { return std::exchange(kept, {}); }
}  // namespace detail

CaseResult run_case_body(const Case& test_case) {
    CaseResult result{test_case.name, Outcome::passed, {}, {}};
    detail::clear_record();
    detail::take_kept_sandboxes();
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
