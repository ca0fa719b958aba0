// What reading a hand-over costs the explorer, apart from everything else a step does: runs the
// opening (the history that tries every rule) once against the bundled kez, keeps what each of
// its hook-checks printed, and reads those outputs again for every text of the history, ROUNDS
// times (default 20): as the explorer reads them, and with a search of its own for each text, as
// it read them before. Prints the time a round takes each way beside the CPU the kez children of
// the recorded history took, per step.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hand_over.hpp"
#include "history.hpp"
#include "opening.hpp"
#include "support/case_record.hpp"
#include "support/hook_output.hpp"
#include "support/white_space.hpp"
#include "text/lines.hpp"
#include "text/xml.hpp"
#include "timing.hpp"

namespace {

using namespace kez_explore;

double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The reading as it was: each text counted with a search of its own, in the context as it is and
// with its references resolved. Only the counting, which was nearly all of its cost.
std::size_t read_one_by_one(std::string_view output, const std::vector<std::string>& texts) {
    const std::optional<std::string> context = support::context_read_strictly(output);
    if (!context) return 0;
    const std::string unescaped = text::xml_unescape(*context);
    std::size_t found = 0;
    for (const std::string& t : texts) {
        found += text::count_occurrences(*context, t) + text::count_occurrences(unescaped, t);
    }
    return found;
}

// One part of the opening as it ran: what its hook-checks printed, beside its texts.
struct Part {
    std::vector<std::string> outputs;  // of the hook-checks that printed more than white space
    std::vector<std::string> every_text;
};

struct Recorded {
    std::vector<Part> parts;
    std::size_t steps = 0;
    double kez_cpu = 0;
};

Recorded record_the_opening(std::uint64_t seed) {
    Recorded recorded;
    const double cpu_before = children_cpu_seconds();
    for (std::size_t part = 0; part < opening_parts; ++part) {
        const auto made = rc::gen::exec([part] {
                              Cast cast = *opening_cast_gen();
                              std::vector<StepPtr> steps = *opening_gen(cast, part);
                              return std::make_pair(std::move(cast), std::move(steps));
                          })(rc::Random(seed), 40)
                              .value();
        harness::CaseContext context;
        std::vector<StepRecord> log;
        Part p;
        {
            History history(context, made.first, log, {});
            rc::state::runAll(made.second, made.first, history);
            p.every_text = history.model.every_text;
        }
        recorded.steps += log.size();
        for (const support::KezRunRecord& run : support::CaseRecord::of(context).kez_runs()) {
            const bool hook_check = !run.args.empty() && run.args.front() == "hook-check";
            // The record keeps the first 64 KiB of an output; only whole ones are replayed.
            const support::OutputExcerpt& out = run.stdout_excerpt;
            if (hook_check && out.shown.size() == out.size &&
                !support::is_white_space_only(out.shown)) {
                p.outputs.push_back(out.shown);
            }
        }
        recorded.parts.push_back(std::move(p));
    }
    recorded.kez_cpu = children_cpu_seconds() - cpu_before;
    return recorded;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const Recorded r = record_the_opening(20270104);
    std::size_t outputs = 0, output_bytes = 0, texts = 0, text_bytes = 0;
    for (const Part& p : r.parts) {
        outputs += p.outputs.size();
        texts += p.every_text.size();
        for (const std::string& o : p.outputs) output_bytes += o.size();
        for (const std::string& t : p.every_text) text_bytes += t.size();
    }
    std::printf("the opening: %zu steps, %zu hand-overs (%zu KiB), %zu texts (%zu KiB)\n", r.steps,
                outputs, output_bytes / 1024, texts, text_bytes / 1024);

    std::size_t found = 0;  // the texts found, which also keeps each reading from being left out
    std::vector<double> now, one_by_one;
    for (int round = 0; round < rounds; ++round) {
        now.push_back(bench::seconds_of([&] {
            for (const Part& p : r.parts) {
                for (const std::string& o : p.outputs) {
                    for (const TextInContext& t : read_hand_over(o, p.every_text).texts) {
                        found += t.count;
                    }
                }
            }
        }));
        one_by_one.push_back(bench::seconds_of([&] {
            for (const Part& p : r.parts) {
                for (const std::string& o : p.outputs) found += read_one_by_one(o, p.every_text);
            }
        }));
    }
    const double steps = static_cast<double>(r.steps);
    if (found == 0) {
        std::fprintf(stderr, "bench_hand_over_replay: no text found in the hand-overs recorded\n");
        return 1;
    }
    std::printf("median of %d rounds, reading every hand-over of the opening once:\n", rounds);
    std::printf("  %-44s %9.2f ms (%.3f ms a step)\n", "as the explorer reads them",
                1000 * bench::median(now), 1000 * bench::median(now) / steps);
    std::printf("  %-44s %9.2f ms (%.3f ms a step)\n", "each text with a search of its own",
                1000 * bench::median(one_by_one), 1000 * bench::median(one_by_one) / steps);
    std::printf("  %-44s %9.2f ms (%.3f ms a step)\n", "the kez children's CPU, recording it",
                1000 * r.kez_cpu, 1000 * r.kez_cpu / steps);
    // All of a step's own work is to stay within 1.5 times its kez children's CPU.
    bench::verdict("reading / kez CPU, per step", bench::median(now) / r.kez_cpu, 1.5);
}
