// The contract model on its own: what each judged kez run and each of the suite's own changes do
// to it, with no sandbox and no process.
#include "contract_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kez_explore {
namespace {

ContractModel two_agents() {
    ContractModel model;
    agent_appears(model, "a", "s-a");
    agent_appears(model, "ab", "s-ab");
    return model;
}

std::vector<std::string> waiting_texts(const AgentModel& agent) {
    std::vector<std::string> texts;
    for (const WaitingText& w : agent.waiting) texts.push_back(w.text);
    return texts;
}

TEST(ContractModel, DeliveredAndSeededTextsWaitInOrderWithTheirMarker) {
    ContractModel model = two_agents();
    delivered(model, 0, "one");
    seeded(model, 0, "two");
    delivered(model, 0, "three");
    const AgentModel& a = model.agents[0];
    EXPECT_EQ(waiting_texts(a), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(a.waiting[1].way_in, WayIn::seeded);
    EXPECT_LT(a.waiting[0].rank, a.waiting[2].rank);
    EXPECT_EQ(a.has_messages, true);
    EXPECT_TRUE(model.agents[1].waiting.empty());
    EXPECT_EQ(model.agents[1].has_messages, false);
}

TEST(ContractModel, AHookCheckAloneHandsOverEverythingAndItsInboxTexts) {
    ContractModel model = two_agents();
    delivered(model, 0, "waits");
    placed_in_inbox(model, 0, "1-99999.msg", "from the inbox", "__REPLY_TO__:b\nfrom the inbox");
    placed_in_inbox(model, 0, "2-99999.msg", "left in the inbox", "__REPLY_TO__:b\nleft in ...");
    idled(model, 0);
    checked(model, 0, HandedOver{true, {"from the inbox"}});
    const AgentModel& a = model.agents[0];
    EXPECT_TRUE(a.waiting.empty());
    EXPECT_EQ(a.has_messages, false);
    EXPECT_EQ(a.idle_ready, false);
    EXPECT_TRUE(a.looked_up);
    EXPECT_EQ(inbox_file_waiting(a, "from the inbox"), nullptr);
    ASSERT_NE(inbox_file_waiting(a, "left in the inbox"), nullptr);
    EXPECT_EQ(inbox_file_waiting(a, "left in the inbox")->name, "2-99999.msg");
    EXPECT_FALSE(model.agents[1].looked_up);
}

// Under a lock kez may give up; the model then allows either state of what kez may have got as
// far as changing, and nothing of what it must keep.
TEST(ContractModel, RunsThatGaveUpUnderALockLeaveWhatMustStay) {
    struct Row {
        const char* what;
        bool text_waits;
        std::optional<bool> has_messages;
    };
    for (const Row& row : {Row{"a text waits: its marker stays", true, true},
                           Row{"nothing waits: the marker may be either", false, std::nullopt}}) {
        SCOPED_TRACE(row.what);
        ContractModel model = two_agents();
        if (row.text_waits) delivered(model, 0, "waits");
        idled(model, 0);
        checked_under_lock(model, 0, HandedOver{false, {}});
        const AgentModel& a = model.agents[0];
        EXPECT_EQ(a.waiting.size(), row.text_waits ? 1u : 0u);
        EXPECT_EQ(a.has_messages, row.has_messages);
        EXPECT_EQ(a.idle_ready, std::nullopt);
        EXPECT_FALSE(a.looked_up);
    }
    ContractModel model = two_agents();
    delivery_given_up(model, 0);
    EXPECT_EQ(model.agents[0].has_messages, std::nullopt);
    EXPECT_TRUE(model.agents[0].waiting.empty());
    delivered(model, 1, "waits");
    delivery_given_up(model, 1);
    EXPECT_EQ(model.agents[1].has_messages, true);
    // A hook-check that waited out the lock hands everything over as one alone does.
    checked_under_lock(model, 1, HandedOver{true, {}});
    EXPECT_TRUE(model.agents[1].waiting.empty());
    EXPECT_EQ(model.agents[1].has_messages, false);
}

TEST(ContractModel, CommandsTogetherLeaveWhatNoHookCheckHandedOverWaiting) {
    ContractModel model = two_agents();
    delivered(model, 0, "before");
    RanTogether ran;
    ran.delivered[0] = {"joined, handed over", "joined, kept"};
    ran.delivered[1] = {"for ab"};
    ran.handed_over[0] = {"before", "joined, handed over"};
    ran.idled = {0, 1};
    ran.looked_up = {0};
    ran_together(model, ran);
    const AgentModel& a = model.agents[0];
    const AgentModel& ab = model.agents[1];
    EXPECT_EQ(waiting_texts(a), std::vector<std::string>{"joined, kept"});
    EXPECT_EQ(waiting_texts(ab), std::vector<std::string>{"for ab"});
    EXPECT_EQ(a.waiting[0].rank, ab.waiting[0].rank);  // started together: no order between them
    // A text stored and not handed over has its marker, whatever ran beside its deliver.
    EXPECT_EQ(a.has_messages, true);
    EXPECT_EQ(ab.has_messages, true);
    EXPECT_EQ(a.idle_ready, std::nullopt);
    EXPECT_EQ(ab.idle_ready, true);
    EXPECT_TRUE(a.looked_up);

    // Hooks of two sessions together: the cache may keep either lookup. A deliver whose text a
    // hook-check beside it handed over may have set its marker after the hook-check removed it.
    RanTogether both;
    both.delivered[1] = {"for ab, handed over"};
    both.handed_over[1] = {"for ab", "for ab, handed over"};
    both.looked_up = {0, 1};
    ran_together(model, both);
    EXPECT_FALSE(model.agents[1].looked_up);
    EXPECT_TRUE(model.agents[1].waiting.empty());
    EXPECT_EQ(model.agents[1].has_messages, std::nullopt);
}

TEST(ContractModel, AnAgentThatRestartsKeepsItsPastSessionsAndMustBeLookedUpAgain) {
    ContractModel model = two_agents();
    checked(model, 0, {});
    agent_restarts(model, 0, "s-a~");
    agent_restarts(model, 0, "s-a~~");
    const AgentModel& a = model.agents[0];
    EXPECT_EQ(a.session, "s-a~~");
    EXPECT_EQ(a.past_sessions, (std::vector<std::string>{"s-a", "s-a~"}));
    EXPECT_FALSE(a.looked_up);
}

TEST(ContractModel, TheTextsGivenAreEveryTextWithADeliversStoredForm) {
    ContractModel model = two_agents();
    text_given(model, "msg1.");
    text_given(model, "msg2.\n");
    last_text_stored_as(model, "msg2.");
    EXPECT_EQ(model.every_text, (std::vector<std::string>{"msg1.", "msg2."}));
}

}  // namespace
}  // namespace kez_explore
