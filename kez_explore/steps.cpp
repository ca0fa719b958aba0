#include "steps.hpp"

#include <chrono>
#include <map>
#include <set>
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

Kind any_kind() {
    return *gen::weightedElement<Kind>(
        {{3, Kind::deliver}, {3, Kind::hook_check}, {3, Kind::hook_idle}, {1, Kind::inbox_file}});
}

std::string named(const std::string& name) { return "'" + name + "'"; }

std::string hook_name(Kind kind) { return kind == Kind::hook_check ? "hook-check" : "hook-idle"; }

std::string kind_name(Kind kind) {
    return kind == Kind::deliver      ? "deliver"
           : kind == Kind::inbox_file ? "inbox file"
                                      : hook_name(kind);
}

// The call for an action, its description, and for a deliver or an inbox file its text (given in
// the history). An inbox file has no call: the step places it.
struct Prepared {
    support::KezCall call;
    std::string description;
    std::string text;
};

Prepared prepare(History& h, const Action& a) {
    const AgentModel& agent = h.model.agents[a.agent];
    if (a.kind == Kind::inbox_file) {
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
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (bare) h.model.every_text.back() = text;
        return {std::move(call),
                "deliver to " + named(agent.name) + " from " + named(a.sender) + ": " +
                    shown_text(input) + (bare ? ", with no line feed after it" : ""),
                text};
    }
    switch (a.session) {
        case HookSession::own:
            break;
        case HookSession::after_restart: {
            const std::string session = h.next_session(a.agent);
            return {support::hook_call(h.home(), hook_name(a.kind), session),
                    named(agent.name) + " restarts with session " + named(session) + ", then " +
                        hook_name(a.kind) + " for " + named(agent.name) + " (session " +
                        named(session) + ")",
                    {}};
        }
        case HookSession::past: {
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

void delivered(History& h, std::size_t agent, const std::string& text) {
    AgentModel& a = h.model.agents[agent];
    a.waiting.push_back({text, WayIn::delivered, h.model.next_rank++});
    a.has_messages = true;
}

// The suite placed a message file in the agent's inbox.
void placed(History& h, std::size_t agent, const std::string& sender, const std::string& text) {
    const std::string name = h.place_inbox_file(agent, sender, text);
    h.model.agents[agent].inbox.push_back({name, text});
}

// A hook-check handed over everything that waited (or found nothing waiting).
void checked(History& h, std::size_t agent) {
    AgentModel& a = h.model.agents[agent];
    a.waiting.clear();
    a.has_messages = false;
    a.idle_ready = false;
    a.looked_up = true;
}

// One kez command alone: deliver, hook-check or hook-idle.
class SingleStep : public Step {
  public:
    SingleStep(const Cast& cast, Kind kind) : action_(action(cast, kind)) {
        // Now and then the world changes under the hooks: an agent restarts, or the hook of a
        // session that is gone runs late.
        if (kind != Kind::deliver) {
            action_.session = *gen::weightedElement<HookSession>(
                {{8, HookSession::own}, {1, HookSession::after_restart}, {1, HookSession::past}});
        }
    }
    explicit SingleStep(Action a) : action_(std::move(a)) {}

    void run(const Cast&, History& h) const override {
        // An agent yet to appear, in an opening cut short by shrinking: nothing to run.
        if (!h.has_agent(action_.agent)) return;
        Prepared p = prepare(h, action_);
        if (!h.begin_step(p.description)) return;
        if (action_.kind == Kind::inbox_file) {
            placed(h, action_.agent, action_.sender, p.text);
            expect_disk(h);
            return;
        }
        if (action_.session == HookSession::after_restart) h.restart(action_.agent);
        const bool no_agent = action_.session == HookSession::past;
        const support::HookRun run = h.run(std::move(p.call));
        expect_exit_0(h, run);
        switch (action_.kind) {
            case Kind::deliver:
                delivered(h, action_.agent, p.text);
                break;
            case Kind::hook_check:
                if (no_agent) {
                    expect_no_hand_over(h, run);
                } else {
                    hand_over(h.model.agents[action_.agent],
                              expect_hand_over(h, action_.agent, run).from_inbox);
                    checked(h, action_.agent);
                }
                break;
            case Kind::hook_idle:
                expect_quiet_idle(h, run);
                if (!no_agent) h.model.agents[action_.agent].idle_ready = true;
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

  private:
    Action action_;
};

// Many delivers to one agent, one after the other, so that dozens of texts wait at once.
class DeliverBurstStep : public Step {
  public:
    explicit DeliverBurstStep(const Cast& cast)
        : agent_(*agent_gen(cast)),
          sender_(*sender_gen(cast)),
          shapes_(*gen::resize(
              12, gen::nonEmpty(gen::container<std::vector<TextShape>>(short_text_shape_gen())))) {}
    DeliverBurstStep(std::size_t agent, std::string sender, std::vector<TextShape> shapes)
        : agent_(agent), sender_(std::move(sender)), shapes_(std::move(shapes)) {}

    void run(const Cast&, History& h) const override {
        if (!h.begin_step(std::to_string(shapes_.size()) + " delivers to " +
                          named(h.model.agents[agent_].name) + " from " + named(sender_) +
                          ", one after the other")) {
            return;
        }
        for (const TextShape& shape : shapes_) {
            const std::string text = h.text_for(shape);
            const support::HookRun run =
                h.run(support::deliver_call(h.home(), h.model.agents[agent_].name, sender_, text));
            expect_exit_0(h, run);
            delivered(h, agent_, text);
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << shapes_.size() << " delivers to agent " << agent_;
    }

  private:
    std::size_t agent_;
    std::string sender_;
    std::vector<TextShape> shapes_;
};

// The suite writes rows into the agent's spool itself, with the schema docs/contract.md gives, and
// sets .has-messages, as a sender that shares the spool would: dozens of short texts, or a few
// long ones that make the next hand-over larger than a pipe's buffer (no kez start needed).
enum class Rows { many_short, few_long };

class SeedStep : public Step {
  public:
    SeedStep(const Cast& cast, Rows rows)
        : agent_(*agent_gen(cast)),
          sender_(*sender_gen(cast)),
          shapes_(rows == Rows::many_short
                      ? *gen::resize(40, gen::nonEmpty(gen::container<std::vector<TextShape>>(
                                             short_text_shape_gen())))
                      : *gen::container<std::vector<TextShape>>(
                            static_cast<std::size_t>(*gen::inRange(3, 7)), long_text_shape_gen())) {
    }
    SeedStep(std::size_t agent, std::string sender, std::vector<TextShape> shapes)
        : agent_(agent), sender_(std::move(sender)), shapes_(std::move(shapes)) {}

    void run(const Cast&, History& h) const override {
        AgentModel& agent = h.model.agents[agent_];
        if (!h.begin_step("the suite seeds " + std::to_string(shapes_.size()) + " rows from " +
                          named(sender_) + " into the spool of " + named(agent.name))) {
            return;
        }
        for (const TextShape& shape : shapes_) {
            const std::string text = h.text_for(shape);
            expect_usable_spool(
                h, [&] { support::seed_spool_message(h.perch(agent_), sender_, text); });
            agent.waiting.push_back({text, WayIn::seeded, h.model.next_rank++});
        }
        support::replace_file(h.perch(agent_) / support::kez::has_messages, "");
        agent.has_messages = true;
    }

    void show(std::ostream& os) const override {
        os << "seed " << shapes_.size() << " rows for agent " << agent_;
    }

  private:
    std::size_t agent_;
    std::string sender_;
    std::vector<TextShape> shapes_;
};

// The suite places message files in an agent's inbox, as a program beside kez would (the format
// of docs/contract.md, "The inbox"), each written whole under another name and renamed into place.
class InboxStep : public Step {
  public:
    explicit InboxStep(const Cast& cast)
        : agent_(*agent_gen(cast)),
          sender_(*sender_gen(cast)),
          shapes_(*gen::container<std::vector<TextShape>>(
              static_cast<std::size_t>(*gen::inRange(1, 4)), text_shape_gen())) {}
    InboxStep(std::size_t agent, std::string sender, std::vector<TextShape> shapes)
        : agent_(agent), sender_(std::move(sender)), shapes_(std::move(shapes)) {}

    void run(const Cast&, History& h) const override {
        if (!h.has_agent(agent_)) return;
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
        for (const std::string& text : texts) placed(h, agent_, sender_, text);
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << shapes_.size() << " inbox files for agent " << agent_;
    }

  private:
    std::size_t agent_;
    std::string sender_;
    std::vector<TextShape> shapes_;
};

// Two to four commands started together: their standard input is held back until all have
// started, so they really overlap.
class TogetherStep : public Step {
  public:
    explicit TogetherStep(const Cast& cast)
        : actions_(*gen::container<std::vector<Action>>(
              static_cast<std::size_t>(*gen::inRange(2, 5)),
              gen::exec([cast] { return action(cast, any_kind()); }))) {}
    explicit TogetherStep(std::vector<Action> actions) : actions_(std::move(actions)) {}

    void run(const Cast&, History& h) const override {
        std::vector<Prepared> prepared;
        std::string description = "together:";
        for (const Action& a : actions_) {
            prepared.push_back(prepare(h, a));
            description += (prepared.size() == 1 ? " " : "; ") + prepared.back().description;
        }
        if (!h.begin_step(description)) return;
        std::vector<support::KezCall> calls;
        std::vector<std::size_t> placing;  // the inbox files, placed while the commands run
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            if (actions_[i].kind == Kind::inbox_file) {
                placing.push_back(i);
            } else {
                calls.push_back(std::move(prepared[i].call));
            }
        }
        std::vector<support::CollectedKez> ran = h.run_together(std::move(calls), [&] {
            for (const std::size_t i : placing) {
                placed(h, actions_[i].agent, actions_[i].sender, prepared[i].text);
            }
        });
        // Each command's result at its action's place.
        std::vector<support::HookRun> results(actions_.size());
        for (std::size_t i = 0, r = 0; i < actions_.size(); ++i) {
            if (actions_[i].kind != Kind::inbox_file) results[i] = std::move(ran[r++].run);
        }

        const int rank = h.model.next_rank++;
        std::map<std::size_t, std::vector<const support::HookRun*>> checks;
        std::map<std::size_t, std::vector<std::string>> joining;
        std::map<std::size_t, bool> idled;
        std::set<std::size_t> looked_up_here;  // agents a hook of this group looked up
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            if (actions_[i].kind == Kind::inbox_file) continue;
            const support::HookRun& run = results[i];
            if (actions_[i].kind != Kind::deliver) looked_up_here.insert(actions_[i].agent);
            expect_exit_0(h, run);
            if (actions_[i].kind == Kind::deliver)
                joining[actions_[i].agent].push_back(prepared[i].text);
            if (actions_[i].kind == Kind::hook_check) checks[actions_[i].agent].push_back(&run);
            if (actions_[i].kind == Kind::hook_idle) {
                expect_quiet_idle(h, run);
                idled[actions_[i].agent] = true;
            }
        }
        for (std::size_t agent = 0; agent < h.model.agents.size(); ++agent) {
            AgentModel& a = h.model.agents[agent];
            const bool checked_here = checks.contains(agent);
            const std::vector<std::string> joined =
                joining.contains(agent) ? joining.at(agent) : std::vector<std::string>{};
            if (checked_here) {
                hand_over_overlapping(
                    a, expect_overlapping_hand_overs(h, agent, checks.at(agent), joined), joined,
                    rank);
                // Hooks of other sessions in this group write the cache at the same time; of
                // lookups that overlap, the cache may keep either until a later one writes it.
                a.looked_up = a.looked_up || looked_up_here.size() == 1;
                a.has_messages = false;
                a.idle_ready = false;
            } else {
                for (const std::string& text : joined) {
                    a.waiting.push_back({text, WayIn::delivered, rank});
                }
            }
            // A deliver that ran beside a hook-check may have set the marker before or after it.
            if (!joined.empty()) {
                a.has_messages = checked_here ? std::nullopt : std::optional<bool>(true);
            }
            if (idled.contains(agent)) {
                a.idle_ready = checked_here ? std::nullopt : std::optional<bool>(true);
            }
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << "together " << actions_.size() << " commands";
    }

  private:
    std::vector<Action> actions_;
};

// A deliver or a hook-check while another process holds the agent's spool locked, released a
// moment later or only once kez has given up waiting: kez may wait for the lock or give up, but
// must lose nothing and leave nothing behind that stops later runs.
class LockedSpoolStep : public Step {
  public:
    explicit LockedSpoolStep(const Cast& cast)
        : action_(action(cast, *gen::element(Kind::deliver, Kind::hook_check))),
          hold_(std::chrono::milliseconds(*gen::element(100, 400))) {}
    LockedSpoolStep(Action a, std::optional<std::chrono::milliseconds> hold)
        : action_(std::move(a)), hold_(hold) {}

    void run(const Cast&, History& h) const override {
        Prepared p = prepare(h, action_);
        const std::string held =
            hold_ ? "for " + std::to_string(hold_->count()) + " ms" : "until kez gives up";
        if (!h.begin_step("with the spool of " + named(h.model.agents[action_.agent].name) +
                          " locked by another process " + held + ": " + p.description)) {
            return;
        }
        support::HookRun run{};
        expect_usable_spool(
            h, [&] { run = h.run_with_spool_locked(action_.agent, std::move(p.call), hold_); });
        AgentModel& agent = h.model.agents[action_.agent];
        if (action_.kind == Kind::deliver) {
            // Given up: the text was not stored, and must never show up.
            if (run.code == 0) {
                delivered(h, action_.agent, p.text);
            } else if (agent.has_messages == false) {
                agent.has_messages = std::nullopt;
            }
        } else {
            expect_exit_0(h, run);
            const HandedOver handed =
                expect_hand_over(h, action_.agent, run, /*may_keep_all=*/true);
            hand_over(agent, handed.from_inbox);
            if (handed.waiting) {
                checked(h, action_.agent);
            } else {
                // Given up: what waits still waits, and so its marker stays. Whether kez got as
                // far as removing .idle-ready before it gave up is its own affair.
                if (agent.waiting.empty()) agent.has_messages = std::nullopt;
                agent.idle_ready = std::nullopt;
            }
        }
        expect_disk(h);
    }

    void show(std::ostream& os) const override {
        os << "locked spool " << (hold_ ? std::to_string(hold_->count()) + " ms" : "until exit")
           << ", " << (action_.kind == Kind::deliver ? "deliver" : "hook-check") << " agent "
           << action_.agent;
    }

  private:
    Action action_;
    std::optional<std::chrono::milliseconds> hold_;
};

// The next late agent of the cast appears (Cast::late): its perch and info.json are written while
// the session cache names other agents, as when an agent starts on a machine.
class AgentAppearsStep : public Step {
  public:
    void run(const Cast& cast, History& h) const override {
        if (h.model.agents.size() >= cast.agents.size()) return;
        const std::size_t agent = h.model.agents.size();
        if (!h.begin_step("a new agent " + named(cast.agents[agent]) + " appears, with session " +
                          named(cast.sessions[agent]))) {
            return;
        }
        h.add_agent();
        expect_disk(h);
    }

    void show(std::ostream& os) const override { os << "a new agent appears"; }
};

template <class S, class... Args>
rc::Gen<StepPtr> made(Args... args) {
    return gen::exec([=] { return StepPtr(std::make_shared<S>(args...)); });
}

}  // namespace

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

StepPtr together_step(std::vector<Action> actions) {
    return std::make_shared<TogetherStep>(std::move(actions));
}

StepPtr agent_appears_step() { return std::make_shared<AgentAppearsStep>(); }

StepPtr locked_spool_step(Action a, std::optional<std::chrono::milliseconds> hold) {
    return std::make_shared<LockedSpoolStep>(std::move(a), hold);
}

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
    });
}

}  // namespace kez_explore
