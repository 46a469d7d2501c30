// Whole runs over the in-memory console: start-up, frames until a key, the closing banner, shutdown and the
// failure report.
#include "main.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "support.hpp"

#include <array>
#include <string>

using namespace saver;
namespace memory = nt_console::memory;
using memory::op;

namespace {
// One fixed seed for the runs that compare output or call positions: two runs with the same seed
// and poll count draw the same frames, so results from one can be applied to the other.
constexpr std::uint64_t seed = 20261222;

// Runs the whole program once and returns its exit status. The console keeps its journal, cells
// and output afterwards, so a caller inspects them through memory:: until the next reset.
int run(unsigned polls_before_key, std::int16_t columns = 80, std::int16_t rows = 25) {
    memory::reset(columns, rows, 0x07);
    memory::key_after_polls(polls_before_key);
    use_seed(seed);
    // Laid out as main receives it: two arguments, then a null that the count of 2 leaves out. The
    // casts only satisfy the char* type; string literals must not be written to.
    std::array<char*, 3> argv{const_cast<char*>("orvexss"), const_cast<char*>("--help"), nullptr};
    const int status = run_main(2, argv.data(), nullptr);
    // Drops the fixed seed again so that it does not carry over into later tests.
    use_seed(std::nullopt);
    return status;
}

// The text expected on standard error, with a line end on both sides of the message.
std::string report(const std::string& name, const std::string& message) {
    return "\r\nraised " + name + " : " + message + "\r\n";
}
}  // namespace

TEST(banner, lines_are_48_characters_framed_by_asterisks) {
    for (const auto line : banner) {
        ASSERT_EQ(line.size(), 48U);
        EXPECT_EQ(line[0], '*');
        EXPECT_EQ(line[46], '*');
        EXPECT_EQ(line[47], '\n');
        // The first control character found must be the final line end at index 47, which rules
        // out an earlier one that would move the cursor inside the frame.
        EXPECT_EQ(line.find_first_of("\n\t\r\a\b"), 47U);
    }
    EXPECT_EQ(banner[0], std::string(47, '*') + "\n");
    EXPECT_EQ(banner[3], banner[0]);
    EXPECT_EQ(banner[1].substr(1, 3), "   ");
    EXPECT_NE(banner[1][4], ' ');
    EXPECT_NE(banner[1][34], ' ');
    EXPECT_EQ(banner[1].substr(35, 11), std::string(11, ' '));
    EXPECT_EQ(banner[2], "*           Orvex screen saver                *\n");
}

TEST(run, draws_a_frame_per_poll_until_the_key_and_leaves_the_key) {
    for (const unsigned polls : {0U, 1U, 500U}) {
        EXPECT_EQ(run(polls), 0) << polls;
        EXPECT_EQ(memory::count(op::key_poll), polls + 1) << polls;  // one frame per poll, at least one
        // The key is only polled for, never read, so it stays in the input after the program ends.
        EXPECT_EQ(memory::count(op::key_read), 0U);
        EXPECT_TRUE(memory::stderr_bytes().empty());
        EXPECT_TRUE(memory::finished());
        EXPECT_TRUE(memory::given_back_last());
    }
}

TEST(run, a_key_before_the_first_poll_makes_exactly_one_frame) {
    ASSERT_EQ(run(0), 0);
    EXPECT_EQ(memory::count(op::key_poll), 1U);
    // One asdf between hiding the cursor and the poll: at most three buffer queries and one character.
    std::size_t queries = 0;
    std::size_t writes = 0;
    bool in_frame = false;
    for (const auto& e : memory::journal()) {
        if (e.what == op::key_poll) { break; }
        if (in_frame) {
            queries += e.what == op::query_buffer ? 1 : 0;
            writes += e.what == op::write_stdout ? 1 : 0;
        }
        // Updated after the counting, so the entry that hides the cursor is not counted itself and
        // the start-up queries before it are left out.
        in_frame = in_frame || e.what == op::set_cursor_info;
    }
    EXPECT_GE(queries, 1U);
    EXPECT_LE(queries, 3U);
    EXPECT_LE(writes, 1U);
}

TEST(run, closes_with_the_banner_scrolled_onto_rows_19_to_22) {
    ASSERT_EQ(run(300), 0);
    for (int i = 0; i < 4; ++i) {
        // Without its line end a banner line fills 47 of the 80 columns, which leaves 33 blanks.
        EXPECT_EQ(memory::row(19 + i),
                  std::string(banner[static_cast<std::size_t>(i)].substr(0, 47)) + std::string(33, ' '))
            << i;
    }
    for (int y : {0, 18, 23, 24}) {
        EXPECT_EQ(memory::row(y), std::string(80, ' ')) << y;
    }
    // Four banner line ends and the final one make five. Starting on row 24, the last of 25, they
    // scroll the first banner line up to row 19 and leave the cursor on row 24.
    EXPECT_EQ(memory::cursor(), (nt_console::backend::coord{0, 24}));
    EXPECT_EQ(memory::cursor_record().visible, 0);
    EXPECT_EQ(memory::attribute(), 0x07);
    const std::string& out = memory::stdout_bytes();
    // Each banner line is 47 characters plus CR LF, 49 bytes, and the last line end adds 2: 198 in
    // all. The check also keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(out.size(), 4U * 49U + 2U);
    std::string closing;
    for (const auto line : banner) {
        closing += std::string(line.substr(0, 47)) + "\r\n";
    }
    EXPECT_EQ(out.substr(out.size() - closing.size() - 2), closing + "\r\n");
    for (int y = 19; y < 23; ++y) {
        for (int x = 0; x < 47; ++x) {
            const auto word = memory::at(x, y).attribute;
            // The high four bits of the attribute are the background, the low four the foreground.
            EXPECT_EQ(word & 0xF0U, 0U);  // on BLACK
            EXPECT_NE(word & 0x0FU, 0U);  // never in BLACK
        }
    }
}

TEST(run, closes_on_a_smaller_or_taller_buffer_as_its_size_implies) {
    ASSERT_EQ(run(10, 40, 20), 0);
    EXPECT_EQ(memory::cursor(), (nt_console::backend::coord{0, 19}));
    EXPECT_EQ(memory::row(19), std::string(40, ' '));
    // With 300 rows nothing scrolls: the banner stays on rows 24 to 27, its last line end puts the
    // cursor on row 28 and the final one on row 29.
    ASSERT_EQ(run(10, 80, 300), 0);
    EXPECT_EQ(memory::row(24), std::string(banner[0].substr(0, 47)) + std::string(33, ' '));
    EXPECT_EQ(memory::row(27), std::string(banner[3].substr(0, 47)) + std::string(33, ' '));
    EXPECT_EQ(memory::cursor(), (nt_console::backend::coord{0, 29}));
}

TEST(run, standard_output_away_from_the_console_reports_buffer_info_error) {
    memory::reset();
    memory::redirect_stdout(true);
    memory::key_after_polls(0);
    EXPECT_EQ(run_main(0, nullptr, nullptr), 1);
    EXPECT_TRUE(memory::stdout_bytes().empty());
    EXPECT_EQ(memory::stderr_bytes(), report("NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176"));
}

// Every console error that can reach the top, made by refusing one call: the report, exit status 1, and the extra
// line end first when something had been written.
TEST(run, each_error_that_escapes_is_reported_after_the_shutdown) {
    // A clean run, to find which call of each operation belongs to which step.
    ASSERT_EQ(run(20), 0);
    // Copied: the runs below reset the original.
    const auto journal = memory::journal();  // NOLINT(performance-unnecessary-copy-initialization)
    // Journal positions of the attribute fills. The first belongs to the start-up clear, the
    // second to the closing one, and the second divides the steps before the closing fill from
    // those after it.
    std::vector<std::size_t> fills;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].what == op::fill_attribute) { fills.push_back(i); }
    }
    ASSERT_EQ(fills.size(), 2U);
    const std::size_t second = fills[1];
    // Turns a journal position into the call number that memory::fail expects. With 50 queries
    // before the second fill, 50 names the last one ahead of it and 51 the first one after it.
    const auto before = [&](op which, std::size_t end) { return testing_support::calls_before(journal, which, end); };
    // Counting over the whole journal gives the number of the run's last call of that operation.
    const unsigned last_query = before(op::query_buffer, journal.size());
    const unsigned last_attribute = before(op::set_attribute, journal.size());

    struct sample {
        op step;
        unsigned nth;
        const char* name;
        const char* message;
        bool written;  // standard output had something when the error came
    };
    const auto samples = std::to_array<sample>({
        {op::output_handle, 1, "NT_CONSOLE.INVALID_HANDLE_ERROR", "nt_console:344", false},
        {op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176", false},
        {op::set_attribute, 1, "NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:290", false},
        {op::fill_attribute, 1, "NT_CONSOLE.FILL_ATTRIBUTE_ERROR", "nt_console:293", false},
        {op::fill_character, 1, "NT_CONSOLE.FILL_CHAR_ERROR", "nt_console:296", false},
        {op::set_position, 1, "NT_CONSOLE.CURSOR_POSITION_ERROR", "nt_console:299", false},
        {op::query_cursor, 1, "NT_CONSOLE.CURSOR_GET_ERROR", "nt_console:197", false},
        {op::set_cursor_info, 1, "NT_CONSOLE.CURSOR_SET_ERROR", "nt_console:205", false},
        {op::query_buffer, before(op::query_buffer, second), "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176", true},
        {op::set_attribute, before(op::set_attribute, second), "NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:290",
         true},
        {op::fill_attribute, 2, "NT_CONSOLE.FILL_ATTRIBUTE_ERROR", "nt_console:293", true},
        {op::fill_character, 2, "NT_CONSOLE.FILL_CHAR_ERROR", "nt_console:296", true},
        {op::set_position, before(op::set_position, second) + 1, "NT_CONSOLE.CURSOR_POSITION_ERROR", "nt_console:299",
         true},
        {op::query_buffer, before(op::query_buffer, second) + 1, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176",
         true},
        {op::set_position, before(op::set_position, second) + 2, "NT_CONSOLE.CURSOR_POS_ERROR", "nt_console:234", true},
        {op::query_buffer, last_query, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176", true},
        {op::set_attribute, last_attribute, "NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:261", true},
    });
    for (const sample& c : samples) {
        memory::reset();
        memory::key_after_polls(20);
        memory::fail(c.step, c.nth);
        // The same seed and 20 polls as the clean run, so the call numbers taken from its journal
        // fall on the same steps here.
        use_seed(seed);
        EXPECT_EQ(run_main(0, nullptr, nullptr), 1) << c.message;
        use_seed(std::nullopt);
        EXPECT_EQ(memory::stderr_bytes(), report(c.name, c.message)) << c.nth;
        EXPECT_TRUE(memory::finished());
        EXPECT_TRUE(memory::given_back_last());  // after the report
        const std::string& out = memory::stdout_bytes();
        if (c.written) {
            ASSERT_GE(out.size(), 2U);
            EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << c.message << " " << c.nth;
        } else {
            EXPECT_TRUE(out.empty()) << c.message;
        }
        if (c.step == op::output_handle) {
            EXPECT_EQ(memory::count(op::query_buffer), 0U);  // the main procedure never ran
        }
    }
}

TEST(run, the_final_line_end_follows_the_last_frame_when_the_closing_fails_early) {
    ASSERT_EQ(run(20), 0);
    // Copied: the reset below clears the original.
    const std::string clean = memory::stdout_bytes();  // NOLINT(performance-unnecessary-copy-initialization)
    memory::reset();
    memory::key_after_polls(20);
    // Refuses the closing clear, which comes before the banner is written.
    memory::fail(op::fill_attribute, 2);
    use_seed(seed);
    EXPECT_EQ(run_main(0, nullptr, nullptr), 1);
    use_seed(std::nullopt);
    // The frames' characters, then the one line end of the shutdown, then nothing of the banner.
    const std::string& out = memory::stdout_bytes();
    // Less its last two bytes, the output must be a prefix of the clean run's, so the failure
    // changed nothing already drawn.
    EXPECT_EQ(out.substr(0, out.size() - 2), clean.substr(0, out.size() - 2));
    // Each banner line starts with an asterisk, so finding none shows that not even its first
    // character was written. This relies on the frames of this seed drawing no asterisk either.
    EXPECT_EQ(out.find('*'), std::string::npos);
    EXPECT_EQ(memory::cursor_record().visible, 0);  // the failing step left the cursor hidden
}
