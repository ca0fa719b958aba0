/*
 * Defines the steps that histories are made of: one or more kez commands, or changes the suite
 * makes around them in spools, inboxes, the session cache and the set of agents. step_gen draws
 * steps at random, while the functions ending in _step build chosen ones. A step's run() describes
 * itself to begin_step and stops if that returns false; only then does it act, compare the outcome
 * with the model in History, and enter the outcome there. That order matters, since later steps
 * take their expectations from the model. A step that runs kez finishes with expect_disk.
 */
#include "steps.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "expectations.hpp"
#include "hand_over.hpp"
#include "support/files.hpp"
#include "support/kez_commands.hpp"
#include "support/kez_names.hpp"
#include "support/spool.hpp"

namespace kez_explore {
namespace {

namespace gen = rc::gen;
using namespace std::chrono_literals;

// Draws in a fixed order: agent, sender, text, ending. RapidCheck makes a history again from the
// same random numbers, so moving or adding a draw changes what a given seed leads to. A hook draws
// no sender or text, and its empty shape counts as plain in all_plain. The session keeps its
// default here; only SingleStep draws another.
Action action(const Cast& cast, Kind kind) {
    Action a{kind, *agent_gen(cast), {}, {}};
    if (kind == Kind::deliver || kind == Kind::inbox_file) {
        a.sender = *sender_gen(cast);
        a.shape = *text_shape_gen();
    }
    if (kind == Kind::deliver) {
        // Now and then a sender pipes a text without a line feed at the end.
        a.end = *gen::weightedElement<support::InputEnd>(
            {{3, support::InputEnd::line_feed}, {1, support::InputEnd::as_is}});
    }
    return a;
}

// The kind of one action of a TogetherStep. The weights add up to 10, so a message file comes up
// about once in ten draws, and each of the three kez commands three times in ten.
Kind any_kind() {
    return *gen::weightedElement<Kind>(
        {{3, Kind::deliver}, {3, Kind::hook_check}, {3, Kind::hook_idle}, {1, Kind::inbox_file}});
}

std::string named(const std::string& name) { return "'" + name + "'"; }

// Anything but hook_check gives "hook-idle", so callers must have ruled out deliver and inbox_file
// before they ask.
std::string hook_name(Kind kind) { return kind == Kind::hook_check ? "hook-check" : "hook-idle"; }

std::string kind_name(Kind kind) {
    return kind == Kind::deliver      ? "deliver"
           : kind == Kind::inbox_file ? "inbox file"
                                      : hook_name(kind);
}

// The call for an action, its description, and for a deliver or an inbox file its text (given in
// the history). An inbox file has no call: the step places it.
struct Prepared {
    // Moved away when the command is run, so whatever is needed after the run has to stand in the
    // other two fields.
    support::KezCall call;
    std::string description;
    // The text as it should come out of kez again, which for a deliver may differ from what is
    // piped in by one line feed at the end.
    std::string text;
};

// Starts no command and places no file, so that a step can tell begin_step what it is about to do.
// It does take texts and session names from the history, though, so call it once for each action,
// in the order of the actions.
Prepared prepare(History& h, const Action& a) {
    // Comes first because the agent has no entry in the model yet: its name and session are read
    // from the cast, and indexing model.agents with it would go past the end. Only hooks may carry
    // this session, as the branch looks at no other kind.
    if (a.session == HookSession::before_appearing) {
        const std::string& session = h.cast().sessions.at(a.agent);
        return {support::hook_call(h.home(), hook_name(a.kind), session),
                hook_name(a.kind) + " for session " + named(session) +
                    ", which no agent holds yet (" + named(h.cast().agents.at(a.agent)) +
                    " appears with it later)",
                {}};
    }
    const AgentModel& agent = h.model.agents[a.agent];
    if (a.kind == Kind::inbox_file) {
        // The description below reads the text before it is moved into the last field. That is
        // sound because the parts of a braced list are evaluated from left to right; keep the move
        // last.
        std::string text = h.text_for(a.shape);
        return {{},
                "the suite places a message file from " + named(a.sender) + " in the inbox of " +
                    named(agent.name) + ": " + shown_text(text),
                std::move(text)};
    }
    if (a.kind == Kind::deliver) {
        const std::string input = h.text_for(a.shape);
        support::KezCall call = support::deliver_call(h.home(), agent.name, a.sender, input, a.end);
        const bool bare = a.end == support::InputEnd::as_is;
        // deliver stores its input without the one line feed that ends it, when one does.
        std::string text = call.input;
        // At most one line feed comes off: an input of "a\n\n" is stored as "a\n". The check for
        // an empty input has to come first, since back() on an empty string is undefined.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // A text piped as it is may end in a line feed of its own and lose that one, so what is
        // stored can be shorter than what text_for gave. The model is told here, before another
        // text_for makes a different text the last one.
        if (bare) last_text_stored_as(h.model, text);
        reach_text_rows(h.coverage, input, bare);
        reach_sender_rows(h.coverage, a.sender, h.cast().agents);
        return {std::move(call),
                "deliver to " + named(agent.name) + " from " + named(a.sender) + ": " +
                    shown_text(input) + (bare ? ", with no line feed after it" : ""),
                text};
    }
    switch (a.session) {
        case HookSession::own:
        case HookSession::before_appearing:  // above
            break;
        case HookSession::after_restart: {
            // The call and the description need the new session's name before the agent has it.
            // The restart itself is left to SingleStep::run, which makes it once begin_step has
            // agreed and before the command runs.
            const std::string session = h.next_session(a.agent);
            return {support::hook_call(h.home(), hook_name(a.kind), session),
                    named(agent.name) + " restarts with session " + named(session) + ", then " +
                        hook_name(a.kind) + " for " + named(agent.name) + " (session " +
                        named(session) + ")",
                    {}};
        }
        case HookSession::past: {
            // With past sessions the newest is taken: after "s1" and then "s2" were given up, the
            // hook runs for "s2". An agent that never restarted has none, so the name its next
            // session would get stands in, which nobody holds at this point.
            const bool restarted = !agent.past_sessions.empty();
            const std::string session =
                restarted ? agent.past_sessions.back() : h.next_session(a.agent);
            return {support::hook_call(h.home(), hook_name(a.kind), session),
                    hook_name(a.kind) + " for session " + named(session) +
                        (restarted ? ", which " + named(agent.name) +
                                         " held before it restarted: no agent holds it now"
                                   : ", which no agent holds"),
                    {}};
        }
    }
    return {
        support::hook_call(h.home(), hook_name(a.kind), agent.session),
        hook_name(a.kind) + " for " + named(agent.name) + " (session " + named(agent.session) + ")",
        {}};
}

// The rows a hook-check for the agent's own session reaches by what waits for it then.
void reach_before_check(History& h, std::size_t agent) {
    // Reads the model as it stands before the hook-check, so it has to be called before the
    // command's hand-over is entered; afterwards the texts that waited could no longer be counted
    // here.
    const AgentModel& a = h.model.agents[agent];
    // Only the texts' own bytes are added up. The limits below are separate tests, not steps of
    // one scale: three waiting texts of 1 MiB each make 3145728 bytes, which is above both 65536
    // and 2097152, so both rows are reached. A sum of exactly 65536 reaches neither.
    std::size_t bytes = 0;
    for (const WaitingText& w : a.waiting) bytes += w.text.size();
    if (a.waiting.empty()) h.coverage.reach(Row::spool_nothing_waits);
    if (a.waiting.size() >= 12) h.coverage.reach(Row::spool_dozens_wait);
    if (bytes > 64 * 1024) h.coverage.reach(Row::spool_beyond_pipe);
    if (bytes > 2 * 1024 * 1024) h.coverage.reach(Row::spool_mebibytes_wait);
    if (h.cache() != History::Cache::the_suites) {
        h.coverage.reach(h.cache() == History::Cache::kez_own ? Row::cache_kez_own
                                                              : Row::cache_absent);
    }
    if (a.has_messages == true) h.coverage.reach(Row::marker_has_messages_cleared);
    if (a.idle_ready == true) h.coverage.reach(Row::marker_idle_ready_cleared);
}

// The rows of the pairs of commands that ran together, and of message files placed meanwhile.
void reach_overlap_rows(Coverage& coverage, const std::vector<Action>& actions) {
    std::map<Kind, std::size_t> kinds;
    for (const Action& a : actions) ++kinds[a.kind];
    // A kind paired with itself needs two actions, and two different kinds need one each. Two
    // delivers and one hook-check therefore reach deliver with deliver and deliver with check, but
    // not check with check.
    const auto two = [&](Kind a, Kind b) {
        return a == b ? kinds[a] >= 2 : kinds[a] >= 1 && kinds[b] >= 1;
    };
    if (two(Kind::deliver, Kind::deliver)) coverage.reach(Row::overlap_deliver_deliver);
    if (two(Kind::deliver, Kind::hook_check)) coverage.reach(Row::overlap_deliver_check);
    if (two(Kind::deliver, Kind::hook_idle)) coverage.reach(Row::overlap_deliver_idle);
    if (two(Kind::hook_check, Kind::hook_check)) coverage.reach(Row::overlap_check_check);
    if (two(Kind::hook_check, Kind::hook_idle)) coverage.reach(Row::overlap_check_idle);
    if (two(Kind::hook_idle, Kind::hook_idle)) coverage.reach(Row::overlap_idle_idle);
    const bool with_a_command = kinds.size() > (kinds.contains(Kind::inbox_file) ? 1u : 0u);
    if (kinds.contains(Kind::inbox_file) && with_a_command) {
        coverage.reach(Row::inbox_placed_while_running);
    }
    if (two(Kind::inbox_file, Kind::hook_check)) coverage.reach(Row::overlap_inbox_file_check);
}

// A step whose texts may be made plain (with_plain_texts).
class TextStep : public Step {
  public:
    // Gives nullptr when the texts are plain already, so a caller that applies it again and again
    // comes to an end.
    virtual StepPtr with_plain_texts() const = 0;
};

// True for an empty list as well, so a step without texts is never copied.
bool all_plain(const std::vector<TextShape>& shapes) {
    return std::all_of(shapes.begin(), shapes.end(),
                       [](const TextShape& t) { return t.before.empty() && t.after.empty(); });
}

// The step `self` of type S, changed by `change` to give plain texts; nullptr when `plain` says
// it does already.
template <class S, class Change>
StepPtr plain_copy(const S& self, bool plain, Change change) {
    // The copy is changed and `self` is left alone, since other histories may share the same step.
    // `change` can reach the private fields of S because each caller writes its lambda inside a
    // member function of S.
    if (plain) return nullptr;
    auto copy = std::make_shared<S>(self);
    change(*copy);
    return copy;
}

// One kez command alone: deliver, hook-check or hook-idle.
class SingleStep : public TextStep {
  public:
    SingleStep(const Cast& cast, Kind kind) : action_(action(cast, kind)) {
        // Now and then the world changes under the hooks: an agent restarts, or the hook of a
        // session that is gone runs late.
        if (kind != Kind::deliver) {
            // Eight hooks in ten run for the session the agent holds, one right after a restart
            // and one for a session nobody holds. before_appearing is not drawn here, because it
            // makes sense only if the agent appears later in the same history.
            action_.session = *gen::weightedElement<HookSession>(
                {{8, HookSession::own}, {1, HookSession::after_restart}, {1, HookSession::past}});
        }
    }
    // Takes the action as it is, without drawing anything. This is how a SingleStep comes to hold
    // a before_appearing session, or an inbox file, for which step_gen has no entry of its own.
    explicit SingleStep(Action a) : action_(std::move(a)) {}

    void run(const Cast&, History& h) const override {
        const bool before_appearing = action_.session == HookSession::before_appearing;
        // An agent yet to appear, in an opening cut short by shrinking: nothing to run; one that
        // is there already has its session.
        if (h.has_agent(action_.agent) == before_appearing) return;
        Prepared p = prepare(h, action_);
        if (!h.begin_step(p.description)) return;
        if (action_.kind == Kind::inbox_file) {
            // No command runs, so there is no exit code or hand-over to judge; the state of the
            // disk is the whole check.
            h.place_inbox_file(action_.agent, action_.sender, p.text);
            expect_disk(h);
            return;
        }
        // After begin_step, so that a refused step leaves the agent's session as it was, and
        // before the run, because the prepared call already names the new session.
        if (action_.session == HookSession::after_restart) h.restart(action_.agent);
        // In both cases kez is asked about a session that belongs to no agent. From here on a
        // hook-check must hand over nothing, and neither hook may change what the model holds for
        // the agent.
        const bool no_agent = action_.session == HookSession::past || before_appearing;
        // Kept for later: AgentAppearsStep asks for it when this agent arrives, to reach the row
        // for a session that was looked up before its agent was there.
        if (before_appearing) h.looked_up_before_appearing(action_.agent);
        if (action_.kind != Kind::deliver && !before_appearing) {
            h.coverage.reach(!no_agent ? Row::session_own
                             : h.model.agents[action_.agent].past_sessions.empty()
                                 ? Row::session_never_held
                                 : Row::session_past);
        }
        if (action_.kind == Kind::hook_check && !no_agent) reach_before_check(h, action_.agent);
        const support::HookRun run = h.run(std::move(p.call));
        expect_exit_0(h, run);
        switch (action_.kind) {
            case Kind::deliver:
                delivered(h.model, action_.agent, p.text);
                h.coverage.reach(Row::marker_has_messages_set);
                break;
            case Kind::hook_check:
                if (no_agent) {
                    expect_no_hand_over(h, run);
                } else {
                    // expect_hand_over judges the output against what the model says is waiting,
                    // and its result is then entered by checked(). The model must not be touched
                    // between the run and this line, or the output would be held against the wrong
                    // state.
                    checked(h.model, action_.agent, expect_hand_over(h, action_.agent, run));
                    h.cache_was_written();
                }
                break;
            case Kind::hook_idle:
                expect_quiet_idle(h, run);
                // The hook must be quiet whichever session it ran for, but only an agent that
                // holds the session becomes idle in the model.
                if (!no_agent) idled(h.model, action_.agent);
                if (!no_agent) h.coverage.reach(Row::marker_idle_ready_set);
                break;
            case Kind::inbox_file:  // placed above
                break;
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << kind_name(action_.kind) << " agent " << action_.agent
           << (action_.session == HookSession::after_restart ? " after a restart"
               : action_.session == HookSession::past        ? " with a past session"
                                                             : "");
    }

    StepPtr with_plain_texts() const override {
        return plain_copy(*this, all_plain({action_.shape}),
                          [](auto& step) { step.action_.shape = {}; });
    }

  private:
    Action action_;
};

// Many delivers to one agent, one after the other, so that dozens of texts wait at once.
class DeliverBurstStep : public TextStep {
  public:
    // resize sets RapidCheck's size to 12 for this list, so its length does not follow the size of
    // the test case, which starts near 0 and grows; nonEmpty rules out a burst of no delivers. The
    // three members are drawn in the order they are declared in the class.
    explicit DeliverBurstStep(const Cast& cast)
        : agent_(*agent_gen(cast)),
          sender_(*sender_gen(cast)),
          shapes_(*gen::resize(
              12, gen::nonEmpty(gen::container<std::vector<TextShape>>(short_text_shape_gen())))) {}
    DeliverBurstStep(std::size_t agent, std::string sender, std::vector<TextShape> shapes)
        : agent_(agent), sender_(std::move(sender)), shapes_(std::move(shapes)) {}

    void run(const Cast&, History& h) const override {
        // Gives only the number of delivers, because the texts are not made until the loop, after
        // the step has been accepted.
        if (!h.begin_step(std::to_string(shapes_.size()) + " delivers to " +
                          named(h.model.agents[agent_].name) + " from " + named(sender_) +
                          ", one after the other")) {
            return;
        }
        // Each text enters the model right after its own deliver has exited with 0, so the model
        // never holds a text whose deliver has not been checked.
        for (const TextShape& shape : shapes_) {
            const std::string text = h.text_for(shape);
            reach_text_rows(h.coverage, text, false);
            reach_sender_rows(h.coverage, sender_, h.cast().agents);
            const support::HookRun run =
                h.run(support::deliver_call(h.home(), h.model.agents[agent_].name, sender_, text));
            expect_exit_0(h, run);
            delivered(h.model, agent_, text);
            h.coverage.reach(Row::marker_has_messages_set);
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << shapes_.size() << " delivers to agent " << agent_;
    }

    StepPtr with_plain_texts() const override {
        return plain_copy(*this, all_plain(shapes_), [](auto& step) {
            // Keeps the number of delivers and empties only what surrounds each text, so a failure
            // that depends on how many texts wait can survive the change.
            step.shapes_.assign(step.shapes_.size(), TextShape{});
        });
    }

  private:
    std::size_t agent_;
    std::string sender_;
    std::vector<TextShape> shapes_;
};

// The suite writes rows into the agent's spool itself, with the schema docs/contract.md gives, and
// sets .has-messages, as a sender that shares the spool would: dozens of short texts, or a few
// long ones that make the next hand-over larger than a pipe's buffer (no kez start needed).
enum class Rows { many_short, few_long, mebibytes };

class SeedStep : public TextStep {
  public:
    // Sets how many rows there are and how long they get. many_short draws its length at size 40
    // and is never empty; few_long draws 3 to 6 texts, as the upper end of inRange is not
    // included.
    SeedStep(const Cast& cast, Rows rows)
        : agent_(*agent_gen(cast)),
          sender_(*sender_gen(cast)),
          shapes_(rows == Rows::many_short
                      ? *gen::resize(40, gen::nonEmpty(gen::container<std::vector<TextShape>>(
                                             short_text_shape_gen())))
                  : rows == Rows::few_long
                      ? *gen::container<std::vector<TextShape>>(
                            static_cast<std::size_t>(*gen::inRange(3, 7)), long_text_shape_gen())
                      : *gen::container<std::vector<TextShape>>(3, mebibyte_text_shape_gen())) {}
    SeedStep(std::size_t agent, std::string sender, std::vector<TextShape> shapes)
        : agent_(agent), sender_(std::move(sender)), shapes_(std::move(shapes)) {}

    void run(const Cast&, History& h) const override {
        if (!h.begin_step("the suite seeds " + std::to_string(shapes_.size()) + " rows from " +
                          named(sender_) + " into the spool of " +
                          named(h.model.agents[agent_].name))) {
            return;
        }
        std::vector<std::string> texts;
        for (const TextShape& shape : shapes_) texts.push_back(h.text_for(shape));
        // The rows are written straight into the spool, so this can fail where a kez command would
        // not be involved at all; expect_usable_spool stands around it to judge the spool at that
        // moment.
        expect_usable_spool(h,
                            [&] { support::seed_spool_messages(h.perch(agent_), sender_, texts); });
        // Only after the write has gone through, and in the order the rows were written.
        for (const std::string& text : texts) seeded(h.model, agent_, text);
        // Written after the rows, as the marker says that messages are there; set first, it would
        // for a moment announce an empty spool.
        support::write_file(h.perch(agent_) / support::kez::has_messages, "");
        h.coverage.reach(Row::spool_seeded_rows);
        h.coverage.reach(Row::marker_has_messages_set);
    }

    void show(std::ostream& os) const override {
        os << "seed " << shapes_.size() << " rows for agent " << agent_;
    }

    StepPtr with_plain_texts() const override {
        return plain_copy(*this, all_plain(shapes_), [](auto& step) {
            step.shapes_.assign(step.shapes_.size(), TextShape{});
        });
    }

  private:
    std::size_t agent_;
    std::string sender_;
    std::vector<TextShape> shapes_;
};

// The suite places message files in an agent's inbox, as a program beside kez would (the format
// of docs/contract.md, "The inbox"), each written whole under another name and renamed into place.
class InboxStep : public TextStep {
  public:
    // One to three files, all from one sender to one agent; the 4 is not included.
    explicit InboxStep(const Cast& cast)
        : agent_(*agent_gen(cast)),
          sender_(*sender_gen(cast)),
          shapes_(*gen::container<std::vector<TextShape>>(
              static_cast<std::size_t>(*gen::inRange(1, 4)), text_shape_gen())) {}
    InboxStep(std::size_t agent, std::string sender, std::vector<TextShape> shapes)
        : agent_(agent), sender_(std::move(sender)), shapes_(std::move(shapes)) {}

    void run(const Cast&, History& h) const override {
        if (!h.has_agent(agent_)) return;
        // The texts are made before begin_step here, because the description shows each one. The
        // agent is checked even earlier, so a step for an agent that is not there takes no text
        // from the history.
        std::vector<std::string> texts;
        std::string shown;
        for (const TextShape& shape : shapes_) {
            texts.push_back(h.text_for(shape));
            shown += (shown.empty() ? "" : ", ") + shown_text(texts.back());
        }
        if (!h.begin_step("the suite places " +
                          (texts.size() == 1 ? "a message file"
                                             : std::to_string(texts.size()) + " message files") +
                          " from " + named(sender_) + " in the inbox of " +
                          named(h.model.agents[agent_].name) + ": " + shown)) {
            return;
        }
        for (const std::string& text : texts) h.place_inbox_file(agent_, sender_, text);
        h.coverage.reach(Row::inbox_message_files);
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << shapes_.size() << " inbox files for agent " << agent_;
    }

    StepPtr with_plain_texts() const override {
        return plain_copy(*this, all_plain(shapes_), [](auto& step) {
            step.shapes_.assign(step.shapes_.size(), TextShape{});
        });
    }

  private:
    std::size_t agent_;
    std::string sender_;
    std::vector<TextShape> shapes_;
};

// Two to four commands started together: their standard input is held back until all have
// started, so they really overlap.
class TogetherStep : public TextStep {
  public:
    // Draws 2 to 4 actions, each with its own agent. The inner lambda holds a copy of the cast,
    // not a reference: RapidCheck may call it again while shrinking, long after this constructor
    // has returned.
    explicit TogetherStep(const Cast& cast)
        : actions_(*gen::container<std::vector<Action>>(
              static_cast<std::size_t>(*gen::inRange(2, 5)),
              gen::exec([cast] { return action(cast, any_kind()); }))) {}
    explicit TogetherStep(std::vector<Action> actions) : actions_(std::move(actions)) {}

    void run(const Cast&, History& h) const override {
        // Kept whole until the end of the step: the calls are moved out of it, but the texts are
        // read again while the files are placed and once more when the model is brought up to
        // date.
        std::vector<Prepared> prepared;
        std::string description = "together:";
        for (const Action& a : actions_) {
            prepared.push_back(prepare(h, a));
            description += (prepared.size() == 1 ? " " : "; ") + prepared.back().description;
        }
        if (!h.begin_step(description)) return;
        std::vector<support::KezCall> calls;
        std::vector<std::size_t> placing;  // the inbox files, placed while the commands run
        // Splits the actions into commands and files while keeping their order, which the loop
        // over `results` depends on to match them up again.
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            if (actions_[i].kind == Kind::inbox_file) {
                placing.push_back(i);
            } else {
                calls.push_back(std::move(prepared[i].call));
            }
        }
        std::vector<support::CollectedKez> ran = h.run_together(std::move(calls), [&] {
            for (const std::size_t i : placing) {
                h.place_inbox_file(actions_[i].agent, actions_[i].sender, prepared[i].text);
            }
        });
        // Each command's result at its action's place.
        std::vector<support::HookRun> results(actions_.size());
        // `r` counts commands only and relies on `ran` having the order of `calls`. For deliver,
        // inbox file, hook-check, ran[0] goes to results[0] and ran[1] to results[2], while
        // results[1] stays empty and is not read.
        for (std::size_t i = 0, r = 0; i < actions_.size(); ++i) {
            if (actions_[i].kind != Kind::inbox_file) results[i] = std::move(ran[r++].run);
        }

        // Points into `results`, which got its full size at the start and must not grow while
        // these pointers are in use.
        std::map<std::size_t, std::vector<const support::HookRun*>> checks;
        RanTogether ran_here;
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            const Action& a = actions_[i];
            if (a.kind == Kind::inbox_file) {
                ran_here.inbox_placed.insert(a.agent);
                continue;
            }
            expect_exit_0(h, results[i]);
            if (a.kind != Kind::deliver) ran_here.looked_up.insert(a.agent);
            if (a.kind == Kind::deliver) ran_here.delivered[a.agent].push_back(prepared[i].text);
            if (a.kind == Kind::hook_check) checks[a.agent].push_back(&results[i]);
            if (a.kind == Kind::hook_idle) {
                expect_quiet_idle(h, results[i]);
                ran_here.idled.insert(a.agent);
            }
        }
        // A separate loop, because a deliver may stand after the hook-check in the list and all
        // delivered texts have to be known first. They are passed along since a text delivered at
        // the same moment may or may not have been there when a check looked.
        for (const auto& [agent, runs] : checks) {
            const auto joined = ran_here.delivered.find(agent);
            ran_here.handed_over[agent] = expect_overlapping_hand_overs(
                h, agent, runs,
                joined == ran_here.delivered.end() ? std::vector<std::string>{} : joined->second);
        }
        // Entered in one go and not action by action, as the order in which overlapping commands
        // took effect is not known.
        ran_together(h.model, ran_here);
        // One call is enough however many hook-checks ran.
        if (!checks.empty()) h.cache_was_written();
        reach_overlap_rows(h.coverage, actions_);
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << "together " << actions_.size() << " commands";
    }

    StepPtr with_plain_texts() const override {
        std::vector<TextShape> shapes;
        for (const Action& a : actions_) shapes.push_back(a.shape);
        return plain_copy(*this, all_plain(shapes), [](auto& step) {
            for (Action& a : step.actions_) a.shape = {};
        });
    }

  private:
    std::vector<Action> actions_;
};

// A deliver or a hook-check while another process holds the agent's spool locked, released a
// moment later or only once kez has given up waiting: kez may wait for the lock or give up, but
// must lose nothing and leave nothing behind that stops later runs.
class LockedSpoolStep : public TextStep {
  public:
    // Draws the command, then a hold of either 100 or 400 ms, then the lock, a write lock twice as
    // often as a read lock. A hold without an end is not drawn; it comes only through
    // locked_spool_step.
    explicit LockedSpoolStep(const Cast& cast)
        : action_(action(cast, *gen::element(Kind::deliver, Kind::hook_check))),
          hold_(std::chrono::milliseconds(*gen::element(100, 400))),
          lock_(*gen::weightedElement<SpoolLock>({{2, SpoolLock::write}, {1, SpoolLock::read}})) {}
    LockedSpoolStep(Action a, std::optional<std::chrono::milliseconds> hold, SpoolLock lock)
        : action_(std::move(a)), hold_(hold), lock_(lock) {}

    void run(const Cast&, History& h) const override {
        Prepared p = prepare(h, action_);
        const std::string held =
            hold_ ? "for " + std::to_string(hold_->count()) + " ms" : "until kez gives up";
        const std::string how =
            lock_ == SpoolLock::write ? " locked by another process " : " read by another process ";
        if (!h.begin_step("with the spool of " + named(h.model.agents[action_.agent].name) + how +
                          held + ": " + p.description)) {
            return;
        }
        // The kind of lock decides first: a read lock reaches its own row whether or not the hold
        // has an end. Only for a write lock does the hold choose between the other two.
        h.coverage.reach(lock_ == SpoolLock::read ? Row::spool_read_locked
                         : hold_                  ? Row::spool_write_locked
                                                  : Row::spool_locked_until_given_up);
        if (action_.kind == Kind::hook_check) reach_before_check(h, action_.agent);
        support::HookRun run{};
        expect_usable_spool(h, [&] {
            run = h.run_with_spool_locked(action_.agent, std::move(p.call), hold_, lock_);
        });
        // A deliver is free to fail here, so its exit code is not checked but decides what the
        // model expects: with 0 the text waits, with any other code it counts as never stored.
        if (action_.kind == Kind::deliver) {
            // Given up: the text was not stored, and must never show up.
            if (run.code == 0) {
                delivered(h.model, action_.agent, p.text);
            } else {
                delivery_given_up(h.model, action_.agent);
            }
        } else {
            // Unlike a deliver, a hook-check has to exit with 0 even when it could not get at the
            // spool. It may then leave everything waiting, which may_keep_all allows and
            // checked_under_lock enters.
            expect_exit_0(h, run);
            checked_under_lock(h.model, action_.agent,
                               expect_hand_over(h, action_.agent, run, /*may_keep_all=*/true));
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << (lock_ == SpoolLock::write ? "locked" : "read") << " spool "
           << (hold_ ? std::to_string(hold_->count()) + " ms" : "until exit") << ", "
           << (action_.kind == Kind::deliver ? "deliver" : "hook-check") << " agent "
           << action_.agent;
    }

    StepPtr with_plain_texts() const override {
        return plain_copy(*this, all_plain({action_.shape}),
                          [](auto& step) { step.action_.shape = {}; });
    }

  private:
    Action action_;
    std::optional<std::chrono::milliseconds> hold_;
    SpoolLock lock_;
};

// The suite leaves entries in an agent's inbox that are no message files, each holding a text of
// this history that no hook-check may hand over: a file half-written under its .part name, a file
// of another name, a directory with a message file's name, a .msg file with no header line (so
// no line feed, after which its text would begin).
class InboxEntryStep : public Step {
  public:
    explicit InboxEntryStep(const Cast& cast)
        : agent_(*agent_gen(cast)),
          entry_(*gen::element(InboxEntry::part_file, InboxEntry::other_name,
                               InboxEntry::msg_directory, InboxEntry::no_header)) {}
    InboxEntryStep(std::size_t agent, InboxEntry entry) : agent_(agent), entry_(entry) {}

    void run(const Cast&, History& h) const override {
        if (!h.has_agent(agent_)) return;
        // This text is never entered in the model as waiting, so no later hook-check is expected
        // to hand it over.
        const std::string text = h.text_for({"not a message ", " here"});
        const std::string name = h.next_inbox_name();
        const support::SandboxPath inbox = h.perch(agent_) / support::kez::inbox_dir;
        // A complete message with its header line, so for a .part file or a file of another name
        // only the name tells it apart from a real one. The entry without a header gets the bare
        // text instead.
        const std::string message = "__REPLY_TO__:elsewhere\n" + text;
        struct Placed {
            std::string what;
            std::string name;
            Row row;
        };
        // With N for the name from the history, the entries are called N.part, notes-N.txt, N and
        // N. The last two have a message file's name, so there it is the entry itself that has to
        // give it away.
        const Placed placed =
            entry_ == InboxEntry::part_file
                ? Placed{"half-written message file", name + ".part", Row::inbox_part_file}
            : entry_ == InboxEntry::other_name
                ? Placed{"file of another name", "notes-" + name + ".txt", Row::inbox_other_names}
            : entry_ == InboxEntry::msg_directory
                ? Placed{"directory", name, Row::inbox_msg_directory}
                : Placed{"message file with no header line", name, Row::inbox_no_header};
        if (!h.begin_step("the suite leaves a " + placed.what + " " + placed.name +
                          " in the inbox of " + named(h.model.agents[agent_].name) +
                          (entry_ == InboxEntry::msg_directory ? "" : ": " + shown_text(text)))) {
            return;
        }
        // The directory stays empty: the text is not written anywhere, which is why the
        // description leaves it out.
        if (entry_ == InboxEntry::msg_directory) {
            support::create_directory_chain(inbox / placed.name);
        } else {
            support::write_file(inbox / placed.name,
                                entry_ == InboxEntry::no_header ? text : message);
        }
        h.coverage.reach(placed.row);
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << "inbox entry " << static_cast<int>(entry_) << " for agent " << agent_;
    }

  private:
    std::size_t agent_;
    InboxEntry entry_;
};

// The suite writes a session cache that is not kez's own, as another program or an older kez
// might: a lookup must still find each agent by its info.json.
class CacheStep : public Step {
  public:
    explicit CacheStep(CacheState state) : state_(state) {}

    void run(const Cast&, History& h) const override {
        const char* what = state_ == CacheState::emptied   ? "an empty session cache"
                           : state_ == CacheState::garbage ? "a session cache of garbage bytes"
                                                           : "a session cache of another format";
        if (!h.begin_step(std::string("the suite leaves ") + what)) return;
        // The string_view takes its length from the first null byte, so a \0 added to the garbage
        // would cut it short. A hex escape also runs on through any hex digits after it, which the
        // space behind \x01 prevents.
        h.write_cache(state_ == CacheState::emptied ? std::string_view()
                      : state_ == CacheState::garbage
                          ? std::string_view("\xff\xfe\x01 not a cache \x80\n\n")
                          : std::string_view(R"({"version":7,"sessions":[{"id":"s-elsewhere",)"
                                             R"("agent":"elsewhere"}]})"));
        h.coverage.reach(state_ == CacheState::emptied   ? Row::cache_emptied
                         : state_ == CacheState::garbage ? Row::cache_garbage
                                                         : Row::cache_other_format);
        expect_disk(h);
    }

    void show(std::ostream& os) const override { os << "cache " << static_cast<int>(state_); }

  private:
    CacheState state_;
};

// The next late agent of the cast appears (Cast::late): its perch and info.json are written while
// the session cache names other agents, as when an agent starts on a machine.
class AgentAppearsStep : public Step {
  public:
    explicit AgentAppearsStep(support::ReadyFile ready) : ready_(ready) {}

    void run(const Cast& cast, History& h) const override {
        // Nothing is left to appear once the model has as many agents as the cast. A history may
        // therefore hold more of these steps than there are late agents, and the surplus ones do
        // nothing.
        if (h.model.agents.size() >= cast.agents.size()) return;
        // Agents appear in the order of the cast, so the number already there is the index of the
        // next: with two present it is 2, the third. It is read before add_agent, after which the
        // count would no longer point at the newcomer.
        const std::size_t agent = h.model.agents.size();
        const bool without_ready = ready_ == support::ReadyFile::left_out;
        if (!h.begin_step("a new agent " + named(cast.agents[agent]) + " appears, with session " +
                          named(cast.sessions[agent]) +
                          (without_ready ? " and no ready file" : ""))) {
            return;
        }
        h.add_agent(ready_);
        h.coverage.reach(without_ready ? Row::agent_appears_without_ready : Row::agent_appears);
        if (h.was_looked_up_before_appearing(agent)) {
            h.coverage.reach(Row::session_before_its_agent);
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << "a new agent appears" << (ready_ == support::ReadyFile::left_out ? " unready" : "");
    }

  private:
    support::ReadyFile ready_;
};

// Puts off making the step until RapidCheck runs the generator, which the drawing constructors
// need, as they take values out of generators with `*`. The arguments are captured by value, so
// the generator does not depend on the caller's cast staying alive.
template <class S, class... Args>
rc::Gen<StepPtr> made(Args... args) {
    return gen::exec([=] { return StepPtr(std::make_shared<S>(args...)); });
}

}  // namespace

StepPtr with_plain_texts(const StepPtr& step) {
    // Gives nullptr for a null step, for one that is no TextStep, such as a cache step, and for
    // one whose texts are plain already; the caller cannot tell these apart.
    const auto* texts = dynamic_cast<const TextStep*>(step.get());
    return texts ? texts->with_plain_texts() : nullptr;
}

StepPtr single_step(Action a) { return std::make_shared<SingleStep>(std::move(a)); }

StepPtr deliver_burst_step(std::size_t agent, std::string sender, std::vector<TextShape> shapes) {
    return std::make_shared<DeliverBurstStep>(agent, std::move(sender), std::move(shapes));
}

StepPtr seed_step(std::size_t agent, std::string sender, std::vector<TextShape> shapes) {
    return std::make_shared<SeedStep>(agent, std::move(sender), std::move(shapes));
}

StepPtr inbox_step(std::size_t agent, std::string sender, std::vector<TextShape> shapes) {
    return std::make_shared<InboxStep>(agent, std::move(sender), std::move(shapes));
}

// Hooks passed here should be for their agents' own sessions: run() restarts no agent and enters
// each result under the action's agent.
StepPtr together_step(std::vector<Action> actions) {
    return std::make_shared<TogetherStep>(std::move(actions));
}

StepPtr inbox_entry_step(std::size_t agent, InboxEntry entry) {
    return std::make_shared<InboxEntryStep>(agent, entry);
}

StepPtr cache_step(CacheState state) { return std::make_shared<CacheStep>(state); }

// Draws its three texts at the moment of the call, unlike the other functions here that build a
// given step, so it may be called only where RapidCheck allows `*` on a generator: in a property
// or inside gen::exec.
StepPtr mebibytes_seed_step(std::size_t agent, std::string sender) {
    return std::make_shared<SeedStep>(
        agent, std::move(sender),
        *gen::container<std::vector<TextShape>>(3, mebibyte_text_shape_gen()));
}

StepPtr agent_appears_step() { return agent_appears_step(support::ReadyFile::written); }

StepPtr agent_appears_step(support::ReadyFile ready) {
    return std::make_shared<AgentAppearsStep>(ready);
}

StepPtr locked_spool_step(Action a, std::optional<std::chrono::milliseconds> hold, SpoolLock lock) {
    return std::make_shared<LockedSpoolStep>(std::move(a), hold, lock);
}

// The weights add up to 21, so a lone deliver is drawn 6 times in 21 and a group of overlapping
// commands twice. Agents that appear and seeds of mebibytes are not in the list; whoever builds a
// history has to put them in through their own functions.
rc::Gen<StepPtr> step_gen(const Cast& cast) {
    return gen::weightedOneOf<StepPtr>({
        {6, made<SingleStep>(cast, Kind::deliver)},
        {4, made<SingleStep>(cast, Kind::hook_check)},
        {2, made<SingleStep>(cast, Kind::hook_idle)},
        {1, made<DeliverBurstStep>(cast)},
        {1, made<SeedStep>(cast, Rows::many_short)},
        {1, made<SeedStep>(cast, Rows::few_long)},
        {2, made<TogetherStep>(cast)},
        {1, made<LockedSpoolStep>(cast)},
        {1, made<InboxStep>(cast)},
        {1, made<InboxEntryStep>(cast)},
        {1, gen::exec([] {
             return StepPtr(std::make_shared<CacheStep>(*gen::element(
                 CacheState::emptied, CacheState::garbage, CacheState::other_format)));
         })},
    });
}

}  // namespace kez_explore
