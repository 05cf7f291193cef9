// Menus: the key actions, the paging state machine of ui_show_menu fed with
// key sequences, and the key queue it takes its keys from.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "screen_fixture.h"
#include "toolkit/ui.h"

namespace toolkit_test {
namespace {

// Tests menus from single keys up to whole runs. A run publishes a Script through the global
// pointer and installs kScript as key source; ui_show_menu then pulls its keys from script_wait,
// which records the menu's state just before giving out the last key, and the test compares that
// and the state on return with a MenuCase. The remaining tests call the menu steps or the real key
// queue directly. Key source, queue, page_shown and menu_change are shared by the whole process,
// so they are reset around the tests that depend on them.
constexpr int kTouchRow3 = 3, kTimeout = UI_KEY_TIMEOUT;
constexpr Rgb kHighlightBar{201, 143, 182};

TEST(DeviceHandleKey, MapsKeysToMenuActions) {
    // No screen is initialised here, so the row count is set by hand. It is the upper bound for
    // touch keys: 13 comes back unchanged, 14 gives NO_ACTION.
    text_tp_rows = 13;
    const std::pair<int, int> cases[] = {
        {1, 1},          {13, 13},           {14, NO_ACTION},       {0, NO_ACTION},      {105, NO_ACTION},
        {106, GO_HOME},  {107, KEY_VIR_NEXT_PAGE}, {108, NO_ACTION}, {113, NO_ACTION}, {114, HIGHLIGHT_DOWN},
        {115, SELECT_ITEM}, {116, GO_BACK},  {117, NO_ACTION},      {158, NO_ACTION},    {-3, NO_ACTION},
    };
    for (auto [key, action] : cases) EXPECT_EQ(device_handle_key(key, 1), action) << key;
    // Keys that act in the table above do nothing while the text is hidden, so the menu tests must
    // make the text visible before they start.
    for (int key : {1, 106, 114, 115, 116}) EXPECT_EQ(device_handle_key(key, 0), NO_ACTION) << "hidden text, " << key;
}

// A key source that hands out a fixed sequence and notes the menu's state when
// the menu asks for the last key.
struct Script {
    std::vector<int> keys;
    size_t next = 0;
    int flushes = 0;
    // No case expects -9, so a run that never reaches its last key fails the comparisons.
    int page_at_last = -9, change_at_last = -9, highlight_at_last = -9;
    std::function<int()> highlight;
};
// ui_key_source holds plain function pointers without a context argument, so the callbacks find
// their Script here. It points at a local of the running test and must be set before the menu
// starts.
Script* script;

int script_wait(const struct timespec*) {
    // The snapshot is taken before the last key is returned, because that key ends the menu and
    // the highlight is gone afterwards. With a single key it happens on the first call.
    if (script->next + 1 == script->keys.size()) {
        script->page_at_last = page_shown;
        script->change_at_last = menu_change;
        script->highlight_at_last = script->highlight();
    }
    if (script->next < script->keys.size()) return script->keys[script->next++];
    ADD_FAILURE() << "the menu did not end after its last key";
    // KEY_VOLUMEUP selects, which should end a menu that asks for too many keys. If it keeps
    // asking, the fifth extra call aborts instead of looping forever.
    if (script->next++ > script->keys.size() + 3) std::abort();
    return KEY_VOLUMEUP;
}
void script_flush() { script->flushes++; }
const ui_key_source kScript = {script_flush, script_wait};

struct MenuCase {
    const char* name;
    int itemnum;
    bool root;
    int initial;
    int page_before, change_before;  // as the caller left them
    std::vector<int> keys;
    int result;
    // With 30 items and 27 downs, 27 = 2 * 13 + 1, so page 2 and row 1 are expected. In these
    // cases menu_change stays 0 until a page is turned, then is 1 on the first page, 2 on a middle
    // one and 3 on the last; home in the root menu brings it back to 0.
    int page_at_last, highlight_at_last, change_at_last;  // while the last key is awaited
    int page_after, change_after;
};

class MenuMachine : public ScreenTest, public ::testing::WithParamInterface<MenuCase> {
protected:
    void SetUp() override {
        // The mode and the framebuffer node have to exist before the toolkit is initialised.
        prepare(720, 1280);
        ui_init();
        ui_set_text_visible(1);
        ui_set_key_source(&kScript);
    }
    void TearDown() override {
        ui_set_key_source(nullptr);
        // These globals outlive the test; left alone they would leak into later tests.
        menu_change = 0;
        page_shown = 0;
        ScreenTest::TearDown();
    }
    // The row of the visible page under the highlight bar, -1 for none.
    int highlight_row() const {
        // Samples the rightmost column, two pixels into each 80-pixel row. The title takes the
        // first row, so item row 0 is read at y = 82 and row 12 at y = 1042.
        const std::string p = page(visible_page());
        for (int pos = 0; pos < page_num; pos++)
            if (at(p, 719, 80 * (1 + pos) + 2) == kHighlightBar) return pos;
        return -1;
    }
};

TEST_P(MenuMachine, FollowsTheKeys) {
    const MenuCase& c = GetParam();
    std::vector<std::string> texts;
    for (int i = 0; i < c.itemnum; i++) texts.push_back("> item " + std::to_string(i));
    std::vector<const char*> items;
    // The pointers refer into texts, so they are taken only once texts is complete: growing it
    // could move short strings. The null pointer added below ends the list.
    for (const std::string& t : texts) items.push_back(t.c_str());
    items.push_back(nullptr);

    Script s;
    s.keys = c.keys;
    s.highlight = [this] { return highlight_row(); };
    script = &s;
    page_shown = c.page_before;
    menu_change = c.change_before;

    EXPECT_EQ(ui_show_menu("* menu", items.data(), c.root ? 1 : 0, c.initial, c.itemnum), c.result);
    // Catches a menu that ends early, with keys left over, as well as one that asks for too many.
    EXPECT_EQ(s.next, c.keys.size());
    EXPECT_EQ(s.page_at_last, c.page_at_last) << "page shown";
    EXPECT_EQ(s.highlight_at_last, c.highlight_at_last) << "highlighted row";
    EXPECT_EQ(s.change_at_last, c.change_at_last) << "menu_change";
    EXPECT_EQ(page_shown, c.page_after);
    EXPECT_EQ(menu_change, c.change_after);
    EXPECT_EQ(highlight_row(), -1) << "the menu is hidden on return";
    EXPECT_GE(s.flushes, 1) << "the queue is emptied first";
}

// Builds n presses of one key followed by other keys: times(D, 13, {S}) moves from item 0 to item
// 13, the first of the second page, and selects it.
std::vector<int> times(int key, int n, std::vector<int> then) {
    std::vector<int> v(static_cast<size_t>(n), key);
    v.insert(v.end(), then.begin(), then.end());
    return v;
}

// Plain numbers in the sequences are touched rows counted from 1 on the visible page. After NEXT,
// row 3 means item 13 + 3 - 1 = 15; with 20 items the second page has 7 rows, so 8 is ignored and
// 7 chooses item 19.
constexpr int D = KEY_VOLUMEDOWN, S = KEY_VOLUMEUP, P = KEY_POWER, NEXT = UI_KEY_VIRTUAL_NEXT, HOME = UI_KEY_VIRTUAL_FAIL;

// 720 x 1280: 13 items per page.
INSTANTIATE_TEST_SUITE_P(
    KeySequences, MenuMachine,
    ::testing::Values(
        MenuCase{"one_page_down", 12, true, -1, 0, 0, {D, D, D, S}, 3, 0, 3, 0, 0, 0},
        MenuCase{"one_page_wraps_to_the_first_item", 12, true, 11, 0, 0, {D, S}, 0, 0, 0, 0, 0, 0},
        MenuCase{"down_from_12_shows_the_second_page", 26, false, 12, 0, 0, {D, S}, 13, 1, 0, 3, 1, 3},
        MenuCase{"down_through_the_first_page", 26, false, -1, 0, 0, times(D, 13, {S}), 13, 1, 0, 3, 1, 3},
        MenuCase{"last_item_wraps_to_item_0_on_page_0", 26, false, 25, 1, 2, {D, S}, 0, 0, 0, 1, 0, 1},
        MenuCase{"down_into_a_middle_page", 30, false, -1, 0, 0, times(D, 13, {S}), 13, 1, 0, 2, 1, 2},
        MenuCase{"down_into_the_last_page", 30, false, -1, 0, 0, times(D, 27, {S}), 27, 2, 1, 3, 2, 3},
        MenuCase{"down_wraps_after_three_pages", 30, false, -1, 0, 0, times(D, 30, {S}), 0, 0, 0, 1, 0, 1},
        MenuCase{"next_shows_the_second_page", 26, false, -1, 0, 0, {NEXT, S}, 13, 1, 0, 3, 1, 3},
        MenuCase{"next_on_the_last_page_goes_to_page_0", 26, false, -1, 0, 0, {NEXT, NEXT, S}, 0, 0, 0, 1, 0, 1},
        MenuCase{"next_through_a_middle_page", 30, false, -1, 0, 0, {NEXT, S}, 13, 1, 0, 2, 1, 2},
        MenuCase{"next_with_one_page", 12, true, 4, 0, 0, {NEXT, S}, 4, 0, 4, 0, 0, 0},
        MenuCase{"touch_chooses_the_row", 12, true, -1, 0, 0, {kTouchRow3}, 2, 0, 0, 0, 0, 0},
        MenuCase{"touch_on_the_second_page", 26, false, -1, 0, 0, {NEXT, kTouchRow3}, 15, 1, 0, 3, 1, 3},
        MenuCase{"touch_on_an_empty_row_does_nothing", 20, false, -1, 0, 0, {NEXT, 8, 7}, 19, 1, 0, 3, 1, 3},
        MenuCase{"power_in_the_root_menu_does_nothing", 12, true, 2, 0, 0, {P, S}, 2, 0, 2, 0, 0, 0},
        MenuCase{"power_in_a_submenu_restores_the_parents_page", 26, false, -1, 1, 2, {NEXT, P}, -1, 1, 0, 3, 1, 0},
        MenuCase{"home_in_the_root_menu_on_page_1_goes_to_page_0", 26, true, -1, 0, 0, {NEXT, HOME, S}, 0, 0, 0, 0, 0,
                 0},
        MenuCase{"home_in_the_root_menu_on_page_0_does_nothing", 12, true, 4, 0, 0, {HOME, S}, 4, 0, 4, 0, 0, 0},
        MenuCase{"home_in_a_submenu_is_back", 12, false, -1, 0, 0, {D, HOME}, -1, 0, 1, 0, 0, 0},
        MenuCase{"time_outs_and_other_keys_wait_again", 12, true, 1, 0, 0, {kTimeout, KEY_BACK, 108, 105, S}, 1, 0, 1,
                 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

using Menu = ScreenTest;

TEST_F(Menu, HomeInTheRootMenuStartsTheMenuAgain) {
    prepare(720, 1280);
    ui_init();
    ui_set_text_visible(1);
    Script s;
    // 14 items make a second page with a single item. NEXT goes there, HOME restarts at the first
    // page, and S then chooses item 0.
    s.keys = {NEXT, HOME, S};
    s.highlight = [] { return 0; };
    script = &s;
    ui_set_key_source(&kScript);
    const char* const items[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", nullptr};
    EXPECT_EQ(ui_show_menu("* menu", items, 1, -1, 14), 0);
    EXPECT_EQ(s.flushes, 2) << "the start empties the queue again";
    ui_set_key_source(nullptr);
}

TEST_F(Menu, UpdateMenuWrapsOnlyWithinOnePage) {
    prepare(720, 1280);
    ui_init();
    ui_set_text_visible(1);
    const char* const items[] = {"a", "b", "c", "d", "e", nullptr};
    menu_change = 0;
    EXPECT_EQ(ui_menu_begin("* menu", items, -1), 0);
    EXPECT_EQ(ui_update_menu(-1, 5), 4);
    EXPECT_EQ(ui_update_menu(5, 5), 0);
    // The count passed in decides, not the array: 20 items exceed one page, so 7 is kept.
    EXPECT_EQ(ui_update_menu(7, 20), 7) << "a menu of more pages does not wrap here";
    ui_menu_finish();
    EXPECT_EQ(ui_update_menu(3, 5), 7) << "no menu shown: nothing moves";

    // Without rows ui_menu_begin leaves the previous selection, 7, instead of taking 2. The global
    // is put back for later tests.
    const int rows = text_tp_rows;
    text_tp_rows = 0;
    EXPECT_EQ(ui_menu_begin("* menu", items, 2), 7) << "no rows: no layout";
    text_tp_rows = rows;
}

// The key queue as the menus and the verdict waits use it.
struct KeyQueue : ::testing::Test {
    // The queue is shared by the process, so keys left by another test would be handed out first.
    void SetUp() override { ui_flush_keys(); }
    void TearDown() override { ui_flush_keys(); }
    // A deadline long gone, so waiting on an empty queue returns at once.
    static struct timespec past() { return {1, 0}; }
};

TEST_F(KeyQueue, HandsOutKeysOldestFirstAndTimesOut) {
    const struct timespec deadline = past();
    EXPECT_EQ(ui_wait_key(&deadline), kTimeout) << "empty queue, deadline passed";
    ui_queue_key(KEY_VOLUMEDOWN);
    ui_queue_key(KEY_POWER);
    EXPECT_EQ(ui_wait_key(&deadline), KEY_VOLUMEDOWN) << "a queued key is returned even after the deadline";
    EXPECT_EQ(ui_wait_key(nullptr), KEY_POWER);
    ui_queue_key(1);
    ui_flush_keys();
    EXPECT_EQ(ui_wait_key(&deadline), kTimeout);
}

TEST_F(KeyQueue, DropsKeysBeyond256) {
    const struct timespec deadline = past();
    // 44 of the 300 keys find no room. The values stay within 1 to 100.
    for (int i = 0; i < 300; i++) ui_queue_key(1 + i % 100);
    int n = 0;
    while (ui_wait_key(&deadline) != kTimeout) n++;
    EXPECT_EQ(n, 256);
}

TEST_F(KeyQueue, PushedVerdictsBecomeKeys) {
    const struct timespec deadline = past();
    // 1, 2 and 0 become volume down, power and back in that order; 4 and -1 queue nothing, hence
    // the time-out after three keys.
    for (int verdict : {1, 2, 0, 4, -1}) ui_push_result(verdict);
    EXPECT_EQ(ui_wait_key(&deadline), KEY_VOLUMEDOWN);
    EXPECT_EQ(ui_wait_key(&deadline), KEY_POWER);
    EXPECT_EQ(ui_wait_key(&deadline), KEY_BACK);
    EXPECT_EQ(ui_wait_key(&deadline), kTimeout);

    // A waiter is woken by a key from another thread.
    int got = 0;
    // The outcome is the same if the push comes before the wait, since the key stays queued.
    // Reading got is sound only after the join.
    std::thread waiter([&] { got = ui_wait_key(nullptr); });
    ui_push_result(2);
    waiter.join();
    EXPECT_EQ(got, KEY_POWER);
}

TEST_F(Menu, MenuTakesItsKeysFromTheQueue) {
    prepare(720, 1280);
    ui_init();
    ui_set_text_visible(1);
    // If this key survived, it would select item 0 and the menu would end at once.
    ui_queue_key(KEY_VOLUMEUP);  // waiting before the menu starts: thrown away
    int chosen = -9;
    std::thread menu([&] {
        static const char* const items[] = {"> a", "> b", "> c", nullptr};
        chosen = ui_show_menu("* menu", items, 1, -1, 3);
    });
    // The menu's first picture is out once the display pans to page 1.
    ASSERT_TRUE(testsupport::wait_until([&] { return root.read("/sim/fb/yoffset") == "1280"; }));
    // Sent only after the first picture, when the starting flush is over. Down goes from 0 to 1,
    // verdict 1 acts as another down to 2, and volume up selects 2.
    ui_queue_key(KEY_VOLUMEDOWN);
    ui_push_result(1);
    ui_queue_key(KEY_VOLUMEUP);
    menu.join();
    EXPECT_EQ(chosen, 2);
}

}  // namespace
}  // namespace toolkit_test
