// The SIM, telephony and calibration cases in-process on a simulated 720 x
// 1280 screen: the calibration lists and their pages, and the cases' ways out
// when the modem has no channel for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "linecheck/result.h"
#include "case_screen.h"
#include "screen_fixture.h"
#include "shared.h"
#include "telephony.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

using toolkit_test::Rgb;

// Each entry is a NUL-terminated char array, so the range from entry 0 to `count` builds one
// string per entry. The braces pick the iterator-range constructor because a pointer to a char
// array does not convert to std::string. A count of 0 gives an empty vector.
std::vector<std::string> entries(const cali_list& l) { return {&l.entry[0], &l.entry[0] + l.count}; }

// How many messages of linecheck's log begin with `prefix`.
size_t count(const testsupport::LogCapture& log, const std::string& prefix) {
    size_t n = 0;
    // Calling rfind with position 0 tries a match at the start of the message alone, and the
    // comparison adds 1 or 0. A prefix that ends in a newline therefore pins the whole line.
    for (const std::string& m : log.messages("FACTORY")) n += m.rfind(prefix, 0) == 0;
    return n;
}

// The text between a colon and the next BIT is kept as it stands, trailing blank included: "BIT0:a
// BIT1:b c" gives "a " and then "b c". Expected strings must carry that blank.
TEST(CaliList, EntriesRunFromEachColonToTheNextBit) {
    const std::string long_entry(100, 'x');
    std::string many;
    for (int i = 0; i < 70; i++) many += "BIT" + std::to_string(i) + ":B" + std::to_string(i) + " ";
    struct Case {
        const char* what;
        std::string reply;
        const char *pattern, *replacement;
        std::vector<std::string> want;
    } cases[] = {
        {"GSM: calibrated reads cali", "BIT0:GSM850 calibrated Pass BIT1:PCS1900 Not calibrated BIT", "calibrated", "cali",
         {"GSM850 cali Pass ", "PCS1900 Not cali "}},
        {"WCDMA: BAND reads WCDMA BAND", "BIT0:BAND1 Pass BIT1:BAND8 Pass BIT", "BAND", "WCDMA BAND",
         {"WCDMA BAND1 Pass ", "WCDMA BAND8 Pass "}},
        {"no ':' at all: an empty list", "OK BIT", "BAND", "WCDMA BAND", {}},
        {"no BIT behind the last entry: the rest of the reply", "BIT0:a BIT1:b c", "BAND", "", {"a ", "b c"}},
        {"an empty entry", "BIT0:BIT1:x BIT", "BAND", "", {"", "x "}},
        {"an entry is cut to 63 characters, after its replacement", "BIT0:BAND" + long_entry + "BIT", "BAND", "WCDMA BAND",
         {("WCDMA BAND" + long_entry).substr(0, 63)}},
    };
    for (const Case& c : cases) {
        cali_list l;
        cali_build_list(&l, "list", c.reply.c_str(), c.pattern, c.replacement);
        EXPECT_EQ(entries(l), c.want) << c.what;
    }
    cali_list l;
    cali_build_list(&l, "list", (many + "BIT").c_str(), "BAND", "");
    // Seventy entries go in, B0 to B69, and B63 is the last one kept. The assert stops the test
    // before entry 63 is read if the list came out shorter.
    ASSERT_EQ(l.count, CALI_MAX_ENTRIES) << "the entries beyond 64 are dropped";
    EXPECT_STREQ(l.entry[63], "B63 ");
}

// The 8-byte buffer holds seven characters and the NUL, which "a--b--c" fills exactly. In the
// overflowing call three whole "yy" take six characters and the fourth is cut to a single y, yet
// it still counts, hence 4 with seven y's.
TEST(CaliList, ReplaceCountsAndStaysInItsBuffer) {
    char out[8];
    EXPECT_EQ(cali_str_replace(out, sizeof out, "aXbXc", "X", "--"), 2);
    EXPECT_STREQ(out, "a--b--c");
    EXPECT_EQ(cali_str_replace(out, sizeof out, "XXXXXXXX", "X", "yy"), 4) << "the four that fit";
    EXPECT_STREQ(out, "yyyyyyy");
    EXPECT_EQ(cali_str_replace(out, sizeof out, "none", "X", "y"), 0);
    EXPECT_STREQ(out, "none");
}

class Telephony : public case_screen::CaseScreen {
protected:
    // Builds a list directly, without going through cali_build_list, so a page test controls its
    // entries exactly. The items must fit the entry array, since the count is not checked here; an
    // item too long for its slot is cut by snprintf.
    static cali_list list(const char* name, std::vector<std::string> items) {
        cali_list l;
        l.name = name;
        l.count = static_cast<int>(items.size());
        for (size_t i = 0; i < items.size(); i++) snprintf(l.entry[i], sizeof l.entry[i], "%s", items[i].c_str());
        return l;
    }
    // The colours of the text on text row `row` of the page shown when the
    // row was first asked for, other than the background.
    std::vector<Rgb> text_colours(int row) {
        // The page is copied at the first call and reused for the rest of the test. Draw and flip
        // before that call, because anything drawn later is not seen.
        if (shown_.empty()) shown_ = page(visible_page());
        const std::string& pg = shown_;
        std::vector<Rgb> out;
        // A text row is 35 pixels high and row 2 starts at y = 80, so row 4 covers y = 150 to 184.
        for (int y = 35 * (row - 2) + 80; y < 35 * (row - 1) + 80; y++)
            for (int x = 0; x < 720; x++) {
                const Rgb c = at(pg, x, y);
                if (c != Rgb{33, 16, 28} && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
            }
        // Colours come in the order they are met, each once. A row with nothing but background
        // gives an empty vector, and a one-colour expectation also fails if glyph edges blend into
        // other shades.
        return out;
    }
    // Empty means no page has been copied yet. GoogleTest creates a new fixture for each test, so
    // a copy does not carry over.
    std::string shown_;
};

// Which entries each page shows, page after page: the lists, then the pages as
// "list first+shown" from the page's log line.
TEST_F(Telephony, CaliPagesWalkTheListsAndGoOnBehindAnMmiTestEntry) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> lists;
        std::vector<std::string> pages;
    } cases[] = {
        {"three rows a page, then the next list, then the first again",
         {{"a", "b", "c", "d", "e", "f", "g"}, {"h"}},
         {"L0 0+3", "L0 3+3", "L0 6+1", "L1 0+1", "L0 0+3"}},
        {"an MMI Test entry ends the page; the next goes on behind it",
         {{"a", "MMI Test Pass", "b", "c"}, {"d"}},
         {"L0 0+1", "L0 2+2", "L1 0+1"}},
        {"the last entry MMI Test: the next list follows",
         {{"a", "b", "MMI Test"}, {"d"}},
         {"L0 0+2", "L1 0+1", "L0 0+2"}},
        {"a page does not start with it",
         {{"a", "b", "c", "MMI Test", "d"}, {"e"}},
         {"L0 0+3", "L0 4+1", "L1 0+1"}},
        {"a list of MMI Test only gives way at once",
         {{"MMI Test"}, {"x"}},
         {"L1 0+1", "L1 0+1"}},
        {"an empty list shows its title alone",
         {{}, {"x"}},
         {"L0 0+0", "L1 0+1"}},
    };
    for (const Case& c : cases) {
        static const char* const kNames[] = {"L0", "L1"};
        std::vector<cali_list> lists;
        for (size_t i = 0; i < c.lists.size(); i++) lists.push_back(list(kNames[i], c.lists[i]));
        // A fresh capture per case keeps the page lines of earlier cases out of the comparison.
        testsupport::LogCapture log;
        cali_pos pos{0, 0};
        // cali_draw_page moves `pos` on to the next page itself, so repeated calls act like
        // repeated presses of Next. With 3 rows a page, seven entries show as 0+3, 3+3 and 6+1
        // before the second list follows.
        for (size_t p = 0; p < c.pages.size(); p++) cali_draw_page(lists.data(), static_cast<int>(lists.size()), &pos, 3);
        std::vector<std::string> pages;
        for (const std::string& m : log.messages("FACTORY")) {
            // Seven characters and the NUL fill the buffer, matching the %7s below. Log lines that
            // do not yield all four fields are skipped.
            char name[8];
            int shown, from, of;
            if (sscanf(m.c_str(), "cali_draw_page: mmitest %7s page: %d entries from %d of %d", name, &shown, &from, &of) == 4)
                pages.push_back(std::string(name) + " " + std::to_string(from) + "+" + std::to_string(shown));
        }
        EXPECT_EQ(pages, c.pages) << c.what;
    }
}

TEST_F(Telephony, CaliEntriesAreGreenRedOrTheColourBeforeStartingFromWhite) {
    // "GSM850 cali" has no verdict yet, and each "more" continues the entry above it, so the two
    // show the colour carried over after a pass and after a failure.
    const cali_list lists[] = {list("GSM", {"GSM850 cali", "GSM900 cali Pass ", "more", "DCS1800 Not cali ", "more"})};
    cali_pos pos{0, 0};
    // With room for 29 entries the five fit on one page, entry i on text row i + 2, which puts
    // them on rows 2 to 6 and leaves row 7 blank.
    cali_draw_page(lists, 1, &pos, 29);
    fb_flip();
    const Rgb white{255, 255, 255}, green{0, 255, 0}, red{255, 0, 0};
    EXPECT_EQ(text_colours(2), std::vector<Rgb>{white}) << "no verdict on the first line: white";
    EXPECT_EQ(text_colours(3), std::vector<Rgb>{green});
    EXPECT_EQ(text_colours(4), std::vector<Rgb>{green});
    EXPECT_EQ(text_colours(5), std::vector<Rgb>{red});
    EXPECT_EQ(text_colours(6), std::vector<Rgb>{red});
    EXPECT_TRUE(text_colours(7).empty());
}

// The modem has no channel open here (none was started): the SIM case sees no
// SIM and fails by itself; the telephony case finds no channel node.
TEST_F(Telephony, WithoutModemChannelsTheSimCaseFails) {
    testsupport::LogCapture log;
    // Zero slots found must count as a failure, although "0 of 0" ready could pass a plain
    // comparison of the two numbers.
    EXPECT_EQ(test_simcard_start(), 2);
    EXPECT_EQ(get_case_result(15)->result, RESULT_FAIL);
    EXPECT_EQ(count(log, "sim_check_thread: mmitest 0 of 0 sim cards ready\n"), 1u);
    fb_flip();
    // On the booted phone two slots start on rows 6 and 9 and the verdict stands on row 12, three
    // rows a slot; with no slot it moves up to row 6.
    EXPECT_EQ(text_colours(6), (std::vector<Rgb>{{255, 0, 0}})) << "test fail! where the first slot would be";
}

TEST_F(Telephony, ATelephonyChannelThatDoesNotOpenRecordsFail) {
    testsupport::LogCapture log;
    // A channel that does not open is recorded as a fail. This differs from a radio that refuses
    // AT+SFUN=4, where the end-to-end test expects the result to stay 0.
    EXPECT_EQ(test_tel_start(), 2);
    EXPECT_EQ(get_case_result(26)->result, RESULT_FAIL);
    EXPECT_EQ(count(log, "ui_handle_button: mmitest waite key\n"), 0u) << "no verdict wait";
    EXPECT_EQ(count(log, "test_tel_start: mmitest open /dev/stty_w2 failed[2]"), 1u);
    // The bare function name matches whatever that function might log, so a count of 0 covers each
    // command and not just the first.
    EXPECT_EQ(count(log, "tel_send_at"), 0u) << "no command sent";
}

}  // namespace
