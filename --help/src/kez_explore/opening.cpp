#include "opening.hpp"

#include <string>
#include <utility>

#include "halves_first.hpp"

namespace kez_explore {
namespace {

namespace gen = rc::gen;
using namespace std::chrono_literals;
using support::InputEnd;

Action deliver(std::size_t agent, std::string sender, TextShape shape,
               InputEnd end = InputEnd::line_feed) {
    return {Kind::deliver, agent, std::move(sender), std::move(shape), end};
}

Action inbox_file(std::size_t agent, std::string sender, TextShape shape) {
    return {Kind::inbox_file, agent, std::move(sender), std::move(shape)};
}

Action hook(Kind kind, std::size_t agent, HookSession session = HookSession::own) {
    return {kind, agent, {}, {}, InputEnd::line_feed, session};
}

// Each rule at least once: a text with every kind of piece, ending in a carriage return or given
// with no line feed after it, from an agent and from outside; hook-idle between a deliver and the
// hook-check; every agent looked up in two orders, while others have texts waiting; dozens of
// texts waiting at once, and a hand-over larger than a pipe holds; runs that overlap, two
// hook-checks of one agent among them, and a message file placed in an inbox meanwhile, after two
// placed alone; a deliver and a hook-check while the spool is locked, and a
// deliver after that; an agent that restarts with a new session, and the hooks of its old one,
// which the session cache still names; a new agent that appears; a deliver and then a hook-check
// while the spool is locked until kez gives up, a message file in the inbox too, and the runs
// after them. Only inside gen::exec.
std::vector<StepPtr> opening_steps(const Cast& cast) {
    constexpr std::size_t a = 0, b = 1, c = 2, late = 3;
    const std::string outsider = *sender_name_gen();
    TextShape ends_in_cr = *dense_text_shape_gen();
    ends_in_cr.after += "\r";
    // Given with no line feed after it, the text must not end in one of its own: kez takes a final
    // line feed for the input's line ending, and then no byte of the text is at the end.
    TextShape bare = *dense_text_shape_gen();
    bare.after += " ";
    const auto short_texts = [](int count) {
        return *gen::container<std::vector<TextShape>>(static_cast<std::size_t>(count),
                                                       short_text_shape_gen());
    };
    std::vector<StepPtr> steps;
    steps.push_back(single_step(deliver(a, cast.agents[b], ends_in_cr)));
    steps.push_back(single_step(deliver(b, outsider, bare, InputEnd::as_is)));
    steps.push_back(single_step(hook(Kind::hook_idle, a)));
    for (const std::size_t agent : {c, a, b}) {
        steps.push_back(single_step(hook(Kind::hook_check, agent)));
    }
    steps.push_back(deliver_burst_step(c, cast.agents[a], short_texts(12)));
    steps.push_back(seed_step(c, outsider, short_texts(40)));
    steps.push_back(single_step(hook(Kind::hook_check, c)));
    steps.push_back(seed_step(c, outsider, short_texts(40)));
    steps.push_back(
        seed_step(b, outsider,
                  *gen::container<std::vector<TextShape>>(std::size_t{4}, long_text_shape_gen())));
    steps.push_back(inbox_step(b, outsider, {*dense_text_shape_gen(), *text_shape_gen()}));
    steps.push_back(together_step({hook(Kind::hook_check, c), hook(Kind::hook_check, c),
                                   hook(Kind::hook_check, b), hook(Kind::hook_idle, a),
                                   deliver(a, outsider, *text_shape_gen()),
                                   inbox_file(c, cast.agents[a], *text_shape_gen())}));
    steps.push_back(locked_spool_step(deliver(a, cast.agents[c], *text_shape_gen()), 400ms));
    steps.push_back(single_step(deliver(a, outsider, *text_shape_gen())));
    steps.push_back(locked_spool_step(hook(Kind::hook_check, a), 400ms));
    for (const std::size_t agent : {b, a, c}) {
        steps.push_back(single_step(hook(Kind::hook_check, agent)));
    }
    steps.push_back(single_step(hook(Kind::hook_check, a, HookSession::after_restart)));
    steps.push_back(single_step(deliver(a, outsider, *text_shape_gen())));
    steps.push_back(single_step(hook(Kind::hook_idle, a, HookSession::past)));
    steps.push_back(single_step(hook(Kind::hook_check, a, HookSession::past)));
    steps.push_back(single_step(hook(Kind::hook_check, a)));
    // A new agent appears, while the cache names the others.
    steps.push_back(agent_appears_step());
    steps.push_back(single_step(deliver(late, cast.agents[a], *text_shape_gen())));
    steps.push_back(single_step(hook(Kind::hook_check, late)));
    steps.push_back(single_step(hook(Kind::hook_check, a)));
    // A lock held until kez gives up: deliver's failure path, and whether it stored anything or
    // left behind what stops the runs after it; then hook-check's, with a text waiting, which
    // must still come when the lock is gone.
    steps.push_back(locked_spool_step(deliver(c, outsider, *text_shape_gen()), std::nullopt));
    steps.push_back(single_step(deliver(c, outsider, *text_shape_gen())));
    steps.push_back(inbox_step(c, cast.agents[b], {*dense_text_shape_gen()}));
    steps.push_back(locked_spool_step(hook(Kind::hook_check, c), std::nullopt));
    steps.push_back(single_step(hook(Kind::hook_check, c)));
    return steps;
}

}  // namespace

// RapidCheck shrinks what was drawn first first: a cast that shrinks would run the whole failing
// history again for every shorter name before a single step is dropped.
rc::Gen<Cast> opening_cast_gen() {
    return gen::noShrink(gen::map(cast_gen(4), [](Cast cast) {
        cast.late = 1;
        return cast;
    }));
}

rc::Gen<std::vector<StepPtr>> opening_gen(const Cast& cast) {
    return rc::Gen<std::vector<StepPtr>>([cast](const rc::Random& random, int size) {
        std::vector<StepPtr> steps =
            gen::exec([&cast] { return opening_steps(cast); })(random, size).value();
        return shrinking_halves_first(std::move(steps));
    });
}

}  // namespace kez_explore
