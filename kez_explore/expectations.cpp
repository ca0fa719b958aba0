/*
 * Judges one step's kez runs against the model in a History: what a hook printed, its exit status,
 * and what is left on disk. The hand-over checks pass stdout to read_hand_over along with every
 * text of the history, get one reading per text at the same index, and compare counts, places and
 * order with what the agent's waiting list and inbox allow. They need the model as it stood before
 * the run and leave it unchanged, returning what was handed over. expect_disk needs the model with
 * the run already applied, because it relies on the handed_over flags and expected markers.
 * Mismatches end in a harness failure that carries the history's label and the rule broken.
 */
#include "expectations.hpp"

#include <algorithm>
#include <source_location>
#include <string>

#include "hand_over.hpp"
#include "harness/check.hpp"
#include "support/files.hpp"
#include "support/kez_names.hpp"
#include "support/spool.hpp"
#include "support/white_space.hpp"
#include "text/utf8.hpp"

namespace kez_explore {
namespace {

std::string should(const History& history, std::string_view what, std::string_view rule) {
    return history.label() + ": " + std::string(what) + "\nrule: " + std::string(rule);
}

// Reported at the caller's line, where the check is.
[[noreturn]] void fail_with(const std::string& message, const std::string& found,
                            const std::string& expected,
                            std::source_location where = std::source_location::current()) {
    // Nothing is put between the colons and the two strings, so callers start them with a space
    // for a value on the same line, or with a line break and indent for a list.
    harness::fail(message + "\nfound:" + found + "\nexpected:" + expected, where);
}

// Why a text that was found should not have been: where the model has it.
std::string whereabouts(const ContractModel& model, const std::string& text) {
    // Agents are searched in turn, each one's waiting texts before its inbox, and the first match
    // is the one told. Inbox files stay in the model after their text is handed over, with a flag
    // set, so a repeated inbox text can still be traced to its file.
    for (const AgentModel& a : model.agents) {
        for (const WaitingText& w : a.waiting) {
            if (w.text == text) return "waits for '" + a.name + "'";
        }
        for (const InboxFile& f : a.inbox) {
            if (f.text != text) continue;
            return (f.handed_over ? "was handed over before from " : "waits in ") + f.name +
                   " in the inbox of '" + a.name + "'";
        }
    }
    // No agent's waiting list or inbox holds the text now, so the model cannot tell which of the
    // two cases it is.
    return "handed over before, or never stored";
}

// Whether the text is one of an inbox file, of any agent.
bool from_an_inbox(const ContractModel& model, const std::string& text) {
    // Files already handed over count too, and so do other agents' files. A text that comes a
    // second time, or to the wrong agent, is therefore still judged by the inbox rule.
    for (const AgentModel& a : model.agents) {
        for (const InboxFile& f : a.inbox) {
            if (f.text == text) return true;
        }
    }
    return false;
}

// A file whose text was handed over stays in the model's list but is no longer on offer, so it is
// not counted. With three files, one of them handed over, the result is 2.
std::size_t inbox_files_waiting(const AgentModel& agent) {
    return static_cast<std::size_t>(std::count_if(
        agent.inbox.begin(), agent.inbox.end(), [](const InboxFile& f) { return !f.handed_over; }));
}

std::string texts(std::size_t n) { return std::to_string(n) + (n == 1 ? " text" : " texts"); }

// Reads as the end of a sentence about one text: 0 gives "missing", 1 gives "once", 3 gives "3
// times".
std::string count_text(std::size_t n) {
    return n == 0 ? "missing" : n == 1 ? "once" : std::to_string(n) + " times";
}

// Empty in the plain case and led by a space otherwise, so it can be set straight after a label
// such as "hook-check 2".
std::string reading_header(const HandOverReading& reading) {
    return reading.xml_unescaped ? " (context read with XML references resolved)" : "";
}

// The text must be in the list. One that is absent gives the list's size, and callers use the
// result unchecked as an index into the reading, so each waiting text has to be in the model's
// every_text as well.
std::size_t index_of(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::find(texts.begin(), texts.end(), text) - texts.begin());
}

// Texts of one way in must come by increasing rank.
bool in_order(const std::vector<WaitingText>& texts, const std::vector<std::string>& every,
              const HandOverReading& reading) {
    // Both orders of each pair are visited, so the list itself need not be sorted by rank.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            // Only pairs of the same way in with a strictly smaller first rank are compared. Texts
            // of different ways in, or of equal rank, may come in either order.
            if (texts[i].way_in != texts[j].way_in || texts[i].rank >= texts[j].rank) continue;
            const TextInContext& a = reading.texts[index_of(every, texts[i].text)];
            const TextInContext& b = reading.texts[index_of(every, texts[j].text)];
            // A text that did not come breaks no order here; its absence is for the caller to
            // judge. With rank 1 first at offset 40 and rank 2 first at offset 12, 40 > 12 and the
            // order is wrong. Repeats are not looked at, since only first places are compared.
            if (a.count > 0 && b.count > 0 && a.first_at > b.first_at) return false;
        }
    }
    return true;
}

std::string shown_output(const support::HookRun& run) { return " " + shown_text(run.stdout_bytes); }

}  // namespace

void expect_exit_0(const History& history, const support::HookRun& run) {
    harness::check_eq(run.code, 0, should(history, "kez should exit 0", rule::exits_0));
}

namespace {

// Nothing waits for the agent, nor in its inbox: white space only, and above all no inbox text.
void expect_white_space_only(const History& history, const AgentModel& agent,
                             const support::HookRun& run) {
    // This settles the passing case. The reading below serves only to choose which rule the
    // failure names.
    if (support::is_white_space_only(run.stdout_bytes)) return;
    const std::vector<std::string>& every = history.model.every_text;
    const HandOverReading reading = read_hand_over(run.stdout_bytes, every);
    std::string again;
    for (std::size_t i = 0; i < every.size(); ++i) {
        // Texts that came by another way than an inbox are left out of this list. If they are all
        // that was printed, the general failure at the end shows them within the whole output.
        if (reading.texts[i].count == 0 || !from_an_inbox(history.model, every[i])) continue;
        again += "\n  " + shown_text(every[i]) + " " + count_text(reading.texts[i].count) +
                 ", though it " + whereabouts(history.model, every[i]);
    }
    if (!again.empty()) {
        fail_with(should(history,
                         "nothing waits for '" + agent.name +
                             "' and no file in its inbox, so hook-check should hand over no inbox "
                             "file's text",
                         rule::inbox),
                  again, " white space only");
    }
    fail_with(should(history,
                     "nothing waits for '" + agent.name +
                         "', so hook-check should print nothing but white space",
                     rule::quiet_when_nothing_waits),
              shown_output(run), " white space only");
}

// Something waits for the agent or in its inbox: what came back is one document (or, when only
// inbox files wait, white space).
void expect_one_document(const History& history, const AgentModel& agent,
                         const support::HookRun& run, const HandOverReading& reading) {
    // The caller has already returned for blank output that is allowed, so blank output gets here
    // only when texts wait and the run was not free to keep them.
    if (reading.one_document) return;
    const std::string document =
        " one JSON document with a string at hookSpecificOutput.additionalContext";
    // With no text waiting, blank output was accepted before this call, so what was printed is
    // neither white space nor one document.
    if (agent.waiting.empty()) {
        fail_with(should(history, "hook-check should print white space or one JSON document",
                         rule::inbox),
                  shown_output(run), " white space, or" + document);
    }
    fail_with(
        should(history, "texts wait for '" + agent.name + "', so hook-check should hand them over",
               rule::hands_over_all),
        reading.blank ? " nothing but white space" : shown_output(run) + " (not" + document + ")",
        document + " holding the " + texts(agent.waiting.size()) + " waiting");
}

}  // namespace

HandedOver expect_hand_over(const History& history, std::size_t agent_index,
                            const support::HookRun& run, bool may_keep_all) {
    // The index must be that of an agent in the model, whose waiting list and inbox are still as
    // they were before this run.
    const AgentModel& agent = history.model.agents[agent_index];
    const std::vector<std::string>& every = history.model.every_text;
    const std::size_t in_inbox = inbox_files_waiting(agent);
    // With nothing on offer the check is stricter than below: even a well-formed document without
    // any text fails, since only white space will do.
    if (agent.waiting.empty() && in_inbox == 0) {
        expect_white_space_only(history, agent, run);
        return {};
    }
    const HandOverReading reading = read_hand_over(run.stdout_bytes, every);
    // Keeping everything is excused, keeping a part is not. If three texts wait under may_keep_all
    // and two come, the output is not blank, so the checks below run and the third is reported
    // missing.
    if (reading.blank && (may_keep_all || agent.waiting.empty())) return {};
    expect_one_document(history, agent, run, reading);
    // Faults are gathered in two flags instead of failing at once, so the report lists each text
    // that is wrong. This one covers the waiting texts and strays from no inbox, the other the
    // inbox texts.
    bool right = in_order(agent.waiting, every, reading);
    bool inbox_right = true;  // every fault found lies with the inboxes' texts
    std::string found = reading_header(reading), expected;
    for (const WaitingText& w : agent.waiting) {
        const TextInContext& t = reading.texts[index_of(every, w.text)];
        // Exactly one copy is asked for: a count of 0 is a lost text and a count of 2 a repeated
        // one. The flag keeps an earlier fault, including one of order.
        right = right && t.count == 1 && t.alone;
        found += "\n  " + shown_text(w.text) + " " + count_text(t.count) +
                 (t.count > 0 ? ", at offset " + std::to_string(t.first_at) : "") +
                 (t.alone ? "" : ", with bytes of kez's own beside it in its element");
        expected += "\n  " + shown_text(w.text) + " once, as the whole text of an element";
    }
    // The first member can be set before the verdict because the value is returned only when no
    // fault was found, and then each waiting text did come.
    HandedOver handed{!agent.waiting.empty(), {}};
    for (std::size_t i = 0; i < every.size(); ++i) {
        const TextInContext& t = reading.texts[i];
        // Waiting texts were judged in the loop above. Skipping them here also keeps a waiting
        // text from being taken for one of an inbox file with the same bytes.
        const bool waiting = std::any_of(agent.waiting.begin(), agent.waiting.end(),
                                         [&](const WaitingText& w) { return w.text == every[i]; });
        if (waiting || t.count == 0) continue;
        // An inbox file's text may come but need not, so a count of 0 was skipped above without
        // fault. One that came is recorded for the caller, and is a fault only if repeated or not
        // alone in its element.
        if (const InboxFile* file = inbox_file_waiting(agent, every[i])) {
            handed.from_inbox.push_back(every[i]);
            if (t.count == 1 && t.alone) continue;
            inbox_right = false;
            found += "\n  " + shown_text(every[i]) + " " + count_text(t.count) + ", from " +
                     file->name + " in its inbox" +
                     (t.alone ? "" : ", with bytes of kez's own beside it in its element");
            continue;
        }
        // The text was not on offer to this agent: it belongs to another one, was handed over
        // before, or was never stored. The conditional below picks which flag to clear, so that a
        // stray inbox text is reported under the inbox rule and any other under the hand-over
        // rule.
        const bool inbox_text = from_an_inbox(history.model, every[i]);
        (inbox_text ? inbox_right : right) = false;
        found += "\n  " + shown_text(every[i]) + " " + count_text(t.count) + ", though it " +
                 whereabouts(history.model, every[i]);
    }
    if (in_inbox > 0) {
        expected += "\n  of the texts of the " + std::to_string(in_inbox) +
                    " message files in its inbox, each at most once, as the whole text of an "
                    "element";
    }
    // Judged first, so when both kinds of fault occur the failure names the hand-over rule, while
    // its list of what was found still shows the inbox faults.
    if (!right) {
        fail_with(should(history,
                         "hook-check for '" + agent.name + "' should hand over exactly the " +
                             texts(agent.waiting.size()) + " waiting for it, once each, in order",
                         rule::hands_over_all),
                  found, expected + "\n  and no other text of this history");
    }
    // Reaching this means the waiting texts came as they should, so only the inbox texts are at
    // fault.
    if (!inbox_right) {
        fail_with(should(history,
                         "hook-check for '" + agent.name +
                             "' should hand over the text of each message file in its inbox at "
                             "most once, and none of another inbox",
                         rule::inbox),
                  found, expected + "\n  and no other text of this history");
    }
    return handed;
}

void expect_no_hand_over(const History& history, const support::HookRun& run) {
    // The reading looks for every text of the history, whichever agent it was for, because a
    // session no agent holds has no claim to any of them.
    const HandOverReading reading = read_hand_over(run.stdout_bytes, history.model.every_text);
    if (!reading.blank && !reading.one_document) {
        fail_with(should(history, "hook-check should print white space or one JSON document",
                         rule::no_agent),
                  shown_output(run),
                  " white space, or one JSON document with a string at "
                  "hookSpecificOutput.additionalContext");
    }
    std::string found = reading_header(reading);
    // A separate flag is needed because the found string may already hold the reading's header
    // when no text came.
    bool any = false;
    for (std::size_t i = 0; i < history.model.every_text.size(); ++i) {
        if (reading.texts[i].count == 0) continue;
        any = true;
        const std::string& text = history.model.every_text[i];
        found += "\n  " + shown_text(text) + " " + count_text(reading.texts[i].count) +
                 ", though it " + whereabouts(history.model, text);
    }
    if (any) {
        fail_with(
            should(history, "no agent holds this session, so hook-check should hand over no text",
                   rule::no_agent),
            found, " no text of this history");
    }
}

std::vector<std::string> expect_overlapping_hand_overs(
    const History& history, std::size_t agent_index,
    const std::vector<const support::HookRun*>& runs, const std::vector<std::string>& joining) {
    const AgentModel& agent = history.model.agents[agent_index];
    const std::vector<std::string>& every = history.model.every_text;
    // Counts are summed over the runs, by index into every_text. A text that comes once in each of
    // two runs totals 2 and fails, though either run would look right on its own.
    std::vector<std::size_t> total(every.size(), 0);
    std::vector<std::string>
        added_to;  // texts handed over with bytes of kez's own in their element
    std::string found;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const HandOverReading reading = read_hand_over(runs[r]->stdout_bytes, every);
        if (!reading.blank && !reading.one_document) {
            fail_with(
                should(history, "each hook-check should print white space or one JSON document",
                       rule::hands_over_all),
                shown_output(*runs[r]),
                " white space, or one JSON document with a string at "
                "hookSpecificOutput.additionalContext");
        }
        // Order is asked for within one run only. If the text of rank 2 comes from the first run
        // and that of rank 1 from the second, neither run breaks it. Texts of overlapping delivers
        // are not in the waiting list, so their order is not judged.
        if (!in_order(agent.waiting, every, reading)) {
            fail_with(should(history, "a hook-check handed texts over out of order",
                             rule::hands_over_all),
                      shown_output(*runs[r]),
                      " the texts that waited before in the order they were given");
        }
        found += "\n  hook-check " + std::to_string(r + 1) + reading_header(reading) + ":";
        for (std::size_t i = 0; i < every.size(); ++i) {
            total[i] += reading.texts[i].count;
            // The count is not asked first, so this relies on a text that did not come being read
            // as alone; otherwise each absent text would fail the runs.
            if (!reading.texts[i].alone) added_to.push_back(every[i]);
            if (reading.texts[i].count > 0) {
                found += "\n    " + shown_text(every[i]) + " " +
                         count_text(reading.texts[i].count) +
                         (reading.texts[i].alone ? "" : ", with bytes of kez's own beside it");
            }
        }
    }
    // One text with other bytes beside it in any of the runs is enough to fail, whatever the
    // totals say.
    bool right = added_to.empty();
    std::string expected;
    std::vector<std::string> handed;
    for (std::size_t i = 0; i < every.size(); ++i) {
        const bool waited = std::any_of(agent.waiting.begin(), agent.waiting.end(),
                                        [&](const WaitingText& w) { return w.text == every[i]; });
        const bool joined = std::find(joining.begin(), joining.end(), every[i]) != joining.end();
        // The order of these cases matters: a text that waited before must total exactly 1, and
        // testing for that first keeps the looser limits of the later cases from applying to it.
        if (waited) {
            right = right && total[i] == 1;
            expected += "\n  " + shown_text(every[i]) + " once across them (it waited before)";
        } else if (joined) {
            // A deliver may store its text after the last hook-check has looked, so 0 is as right
            // as 1. The caller can tell which it was from the returned list.
            right = right && total[i] <= 1;
            expected += "\n  " + shown_text(every[i]) + " at most once (delivered meanwhile)";
        } else if (const InboxFile* file = inbox_file_waiting(agent, every[i])) {
            right = right && total[i] <= 1;
            expected += "\n  " + shown_text(every[i]) + " at most once (from " + file->name +
                        " in its inbox)";
        } else if (total[i] > 0) {
            right = false;
            found += "\n  " + shown_text(every[i]) + " though it " +
                     whereabouts(history.model, every[i]);
        }
        // The list follows the order of every_text, not the order in which the texts were handed
        // over, and names each entry once however often it came.
        if (total[i] > 0) handed.push_back(every[i]);
    }
    if (!right) {
        fail_with(should(history,
                         "the hook-checks for '" + agent.name +
                             "' that ran together should hand over what waited once, and "
                             "nothing else",
                         rule::overlapping_runs),
                  found,
                  expected +
                      "\n  each as the whole text of an element where the context is markup"
                      "\n  and no other text of this history");
    }
    return handed;
}

void expect_quiet_idle(const History& history, const support::HookRun& run) {
    // Stricter than the check on a quiet hook-check: a single line break already fails here, where
    // white space would pass there.
    if (!run.stdout_bytes.empty()) {
        fail_with(should(history, "hook-idle should print nothing", rule::idle_is_quiet),
                  shown_output(run), " nothing");
    }
}

void expect_usable_spool(const History& history, const std::function<void()>& use) {
    try {
        // Only a refused spool is turned into a failure under the spool rule. Any other exception
        // from the step passes through unchanged.
        use();
    } catch (const support::SpoolRefused& refused) {
        harness::fail(should(history, refused.finding(), rule::usable_spool));
    }
}

namespace {

// What is at `path` when it is not the file of `bytes` the suite wrote there; empty when it is.
std::string changed_file(const support::SandboxPath& path, const std::string& bytes) {
    // Three answers are told apart: no value means nothing is there, a description that is not
    // empty is returned as the finding, and an empty one lets the file be read and compared.
    const std::optional<std::string> what = support::what_is_at(path);
    if (!what) return "gone";
    if (!what->empty()) return *what;
    const std::string now = support::read_file(path);
    return now == bytes ? std::string() : "changed to " + shown_text(now);
}

void expect_suite_files(History& history) {
    for (const History::SuiteFile& file : history.suite_files()) {
        const std::string changed = changed_file(file.path, file.bytes);
        if (changed.empty()) continue;
        fail_with(should(history, file.path.relative() + " is not as the suite wrote it",
                         rule::suite_files),
                  " " + changed, " " + shown_text(file.bytes));
    }
    // Message files are compared by their whole content, not by the text a hook-check would hand
    // over from them. Those already handed over are passed by, as kez may have removed them.
    for (std::size_t i = 0; i < history.model.agents.size(); ++i) {
        for (const InboxFile& file : history.model.agents[i].inbox) {
            const support::SandboxPath path =
                history.perch(i) / support::kez::inbox_dir / file.name;
            // One gone is the inbox rule's (expect_disk).
            if (file.handed_over || !support::path_exists(path)) continue;
            const std::string changed = changed_file(path, file.content);
            if (changed.empty()) continue;
            fail_with(
                should(history,
                       "the message file " + file.name + " in the inbox of '" +
                           history.model.agents[i].name +
                           "' is not as the suite placed it, and its text was not handed over",
                       rule::suite_files),
                " " + changed, " " + shown_text(file.content));
        }
    }
    // Reached only when each comparison above held, so the coverage row is not counted for a step
    // that failed. This is also why the history is not const here.
    history.coverage.reach(Row::suite_files_kept);
}

}  // namespace

void expect_disk(History& history) {
    expect_suite_files(history);
    for (std::size_t i = 0; i < history.model.agents.size(); ++i) {
        const AgentModel& agent = history.model.agents[i];
        // The model gives no value where it cannot know whether the marker is there, as opposed to
        // false, which demands that it be absent. Without a value nothing is checked.
        const auto marker = [&](const char* name, std::optional<bool> expected) {
            if (!expected) return;
            const bool exists = support::path_exists(history.perch(i) / name);
            if (exists != *expected) {
                fail_with(
                    should(history,
                           std::string(name) + " of '" + agent.name + "' is not as it should be",
                           rule::markers),
                    exists ? " present" : " absent", *expected ? " present" : " absent");
            }
        };
        marker(".has-messages", agent.has_messages);
        marker(".idle-ready", agent.idle_ready);
        // A file flagged as handed over passes whether it is still there or gone. One not flagged
        // must be there, since its text would otherwise be lost.
        for (const InboxFile& file : agent.inbox) {
            if (file.handed_over ||
                support::path_exists(history.perch(i) / support::kez::inbox_dir / file.name)) {
                continue;
            }
            fail_with(should(history,
                             "the message file " + file.name + " left the inbox of '" + agent.name +
                                 "', but no hook-check handed its text over",
                             rule::inbox),
                      " gone; its text " + shown_text(file.text) + " never handed over",
                      " the file in the inbox until a hook-check hands its text over");
        }
    }
    const support::SandboxPath cache_path =
        support::data_root(history.home()) / support::kez::session_cache;
    bool looked_up = false;
    for (const AgentModel& agent : history.model.agents) looked_up = looked_up || agent.looked_up;
    // Until a hook-check has looked up an agent's session, nothing is asked of the cache, not even
    // that it exists.
    if (!looked_up) return;
    // Existence is judged before the read, so that a missing cache is reported under its own rule.
    const bool cache_exists = support::path_exists(cache_path);
    harness::check(cache_exists, should(history, "the session cache .session-cache should exist",
                                        rule::session_cache));
    const std::string cache = support::read_file(cache_path);
    harness::check(text::is_valid_utf8(cache),
                   should(history, "the session cache should be UTF-8 text", rule::session_cache));
    for (const AgentModel& agent : history.model.agents) {
        if (!agent.looked_up) continue;
        // Both names are sought anywhere in the bytes, so no layout of the cache is assumed.
        // Agents whose session was not looked up are skipped above and may be absent from it.
        if (cache.find(agent.session) == std::string::npos ||
            cache.find(agent.name) == std::string::npos) {
            fail_with(should(history,
                             "the session cache should name session '" + agent.session +
                                 "' and its agent '" + agent.name + "'",
                             rule::session_cache),
                      " " + shown_text(cache), " both names in it");
        }
    }
}

}  // namespace kez_explore
