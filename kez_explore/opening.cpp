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

// The agents of the opening's cast; the last appears during a part.
constexpr std::size_t a = 0, b = 1, c = 2, late = 3;

// A text with every kind of piece, ending in a carriage return or given with no line feed after
// it, from an agent and from outside; hook-idle between a deliver and the hook-check; every agent
// looked up while others have texts waiting.
void texts_part(std::vector<StepPtr>& steps, const Cast& cast, const std::string& outsider) {
    TextShape ends_in_cr = *dense_text_shape_gen();
    ends_in_cr.after += "\r";
    // Given with no line feed after it, the text must not end in one of its own: kez takes a final
    // line feed for the input's line ending, and then no byte of the text is at the end.
    TextShape bare = *dense_text_shape_gen();
    bare.after += " ";
    steps.push_back(single_step(deliver(a, cast.agents[b], ends_in_cr)));
    steps.push_back(single_step(deliver(b, outsider, bare, InputEnd::as_is)));
    steps.push_back(single_step(hook(Kind::hook_idle, a)));
    steps.push_back(single_step(deliver(c, outsider, TextShape{"plain words ", " and more"})));
    for (const std::size_t agent : {c, a, b}) {
        steps.push_back(single_step(hook(Kind::hook_check, agent)));
    }
}

std::vector<TextShape> short_texts(int count) {
    return *gen::container<std::vector<TextShape>>(static_cast<std::size_t>(count),
                                                   short_text_shape_gen());
}

// Dozens of texts waiting at once, and a hand-over larger than a pipe holds; runs that overlap,
// two hook-checks of one agent among them, and a message file placed in an inbox meanwhile, after
// two placed alone.
void many_part(std::vector<StepPtr>& steps, const Cast& cast, const std::string& outsider) {
    steps.push_back(deliver_burst_step(c, cast.agents[a], short_texts(12)));
    steps.push_back(seed_step(c, outsider, short_texts(40)));
    steps.push_back(single_step(hook(Kind::hook_check, c)));
    steps.push_back(seed_step(c, outsider, short_texts(40)));
    steps.push_back(
        seed_step(b, outsider,
                  *gen::container<std::vector<TextShape>>(std::size_t{4}, long_text_shape_gen())));
    steps.push_back(inbox_step(b, outsider, {*dense_text_shape_gen(), *text_shape_gen()}));
    steps.push_back(together_step(
        {hook(Kind::hook_check, c), hook(Kind::hook_check, c), hook(Kind::hook_check, b),
         hook(Kind::hook_idle, a), hook(Kind::hook_idle, b),
         deliver(a, outsider, *text_shape_gen()), deliver(a, cast.agents[b], *text_shape_gen()),
         inbox_file(c, cast.agents[a], *text_shape_gen())}));
    // A deliver finishing while a hook-check of its agent claims what waits.
    steps.push_back(
        together_step({deliver(c, outsider, *text_shape_gen()), hook(Kind::hook_check, c)}));
    for (const std::size_t agent : {b, a, c}) {
        steps.push_back(single_step(hook(Kind::hook_check, agent)));
    }
}

// A deliver and a hook-check while the spool is locked for a moment, or read, and a deliver after
// that.
void locks_part(std::vector<StepPtr>& steps, const Cast& cast, const std::string& outsider) {
    steps.push_back(locked_spool_step(deliver(a, cast.agents[c], *text_shape_gen()), 400ms));
    steps.push_back(single_step(deliver(a, outsider, *text_shape_gen())));
    steps.push_back(locked_spool_step(hook(Kind::hook_check, a), 400ms));
    steps.push_back(
        locked_spool_step(deliver(c, outsider, *text_shape_gen()), 400ms, SpoolLock::read));
    steps.push_back(locked_spool_step(hook(Kind::hook_check, c), 400ms, SpoolLock::read));
    for (const std::size_t agent : {b, a, c}) {
        steps.push_back(single_step(hook(Kind::hook_check, agent)));
    }
}

// An agent that restarts with a new session, and the hooks of its old one, which the session
// cache still names; a new agent that appears while the cache names the others.
void agents_part(std::vector<StepPtr>& steps, const Cast& cast, const std::string& outsider) {
    steps.push_back(single_step(hook(Kind::hook_check, a)));
    steps.push_back(single_step(hook(Kind::hook_check, b, HookSession::past)));
    steps.push_back(single_step(hook(Kind::hook_check, a, HookSession::after_restart)));
    steps.push_back(single_step(deliver(a, outsider, *text_shape_gen())));
    steps.push_back(single_step(hook(Kind::hook_idle, a, HookSession::past)));
    steps.push_back(single_step(hook(Kind::hook_check, a, HookSession::past)));
    steps.push_back(single_step(hook(Kind::hook_check, a)));
    steps.push_back(agent_appears_step());
    steps.push_back(single_step(deliver(late, cast.agents[a], *text_shape_gen())));
    steps.push_back(single_step(hook(Kind::hook_check, late)));
    steps.push_back(single_step(hook(Kind::hook_check, a)));
}

// A session looked up while no agent holds it, then an agent appears with it, with no ready; then
// caches that are not kez's own.
void sessions_part(std::vector<StepPtr>& steps, const Cast&, const std::string& outsider) {
    steps.push_back(single_step(hook(Kind::hook_check, a)));
    steps.push_back(single_step(hook(Kind::hook_check, late, HookSession::before_appearing)));
    steps.push_back(agent_appears_step(support::ReadyFile::left_out));
    steps.push_back(single_step(deliver(late, outsider, *text_shape_gen())));
    steps.push_back(single_step(hook(Kind::hook_check, late)));
    steps.push_back(single_step(deliver(a, outsider, *text_shape_gen())));
    steps.push_back(cache_step(CacheState::garbage));
    steps.push_back(single_step(hook(Kind::hook_check, a)));
    steps.push_back(cache_step(CacheState::other_format));
    steps.push_back(single_step(hook(Kind::hook_check, b)));
    steps.push_back(cache_step(CacheState::emptied));
    steps.push_back(single_step(hook(Kind::hook_check, c)));
}

// Texts a reader in blocks cuts inside a character, from a sender whose name holds markup; several
// MiB waiting at once; entries in an inbox that are no message files.
void sizes_part(std::vector<StepPtr>& steps, const Cast&, const std::string& outsider) {
    for (const std::size_t boundary : read_boundaries) {
        steps.push_back(
            single_step(deliver(b, *markup_sender_gen(), boundary_text_shape(boundary))));
    }
    steps.push_back(mebibytes_seed_step(b, outsider));
    steps.push_back(single_step(hook(Kind::hook_check, b)));
    for (const InboxEntry entry : {InboxEntry::part_file, InboxEntry::other_name,
                                   InboxEntry::msg_directory, InboxEntry::no_header}) {
        steps.push_back(inbox_entry_step(a, entry));
    }
    steps.push_back(single_step(deliver(a, *markup_sender_gen(), *text_shape_gen())));
    steps.push_back(single_step(hook(Kind::hook_check, a)));
}

// A lock held until kez gives up: deliver's failure path, and whether it stored anything or left
// behind what stops the runs after it; then hook-check's, with a text and a message file waiting,
// which must still come when the lock is gone.
void giving_up_part(std::vector<StepPtr>& steps, const Cast& cast, const std::string& outsider) {
    steps.push_back(locked_spool_step(deliver(c, outsider, *text_shape_gen()), std::nullopt));
    steps.push_back(single_step(deliver(c, outsider, *text_shape_gen())));
    steps.push_back(inbox_step(c, cast.agents[b], {*dense_text_shape_gen()}));
    steps.push_back(locked_spool_step(hook(Kind::hook_check, c), std::nullopt));
    steps.push_back(single_step(hook(Kind::hook_check, c)));
}

using Part = void (*)(std::vector<StepPtr>&, const Cast&, const std::string&);
constexpr Part parts[] = {texts_part,    many_part,  locks_part,    agents_part,
                          sessions_part, sizes_part, giving_up_part};
static_assert(std::size(parts) == opening_parts);

// The steps of one part; only inside gen::exec.
std::vector<StepPtr> opening_steps(const Cast& cast, std::size_t part) {
    const std::string outsider = *sender_name_gen();
    std::vector<StepPtr> steps;
    parts[part](steps, cast, outsider);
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

rc::Gen<std::vector<StepPtr>> opening_gen(const Cast& cast, std::size_t part) {
    return rc::Gen<std::vector<StepPtr>>([cast, part](const rc::Random& random, int size) {
        std::vector<StepPtr> steps =
            gen::exec([&cast, part] { return opening_steps(cast, part); })(random, size).value();
        // Once the steps are as few as they go, their texts: a shrunk part then reads in a line.
        return shrinking_halves_first(std::move(steps), [](const StepPtr& step) {
            StepPtr plain = with_plain_texts(step);
            return plain ? std::optional(std::move(plain)) : std::nullopt;
        });
    });
}

}  // namespace kez_explore
