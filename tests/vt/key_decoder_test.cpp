// The keyboard decoder over scripted bursts of bytes, as terminals send them: each burst arrives at once, and a
// timed read at a burst's end finds the pause after it. Its forms are the answers' classifier's too.
#include "key_decoder.hpp"
#include "nt_console.hpp"
#include "replies.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace key_decoder = nt_console::key_decoder;
using key_decoder::kind;
using nt_console::replies::reading;

namespace {
std::vector<std::string> bursts;
std::size_t burst = 0;
std::size_t position = 0;
std::size_t taken = 0;  // bytes the decoder has read

void script(std::vector<std::string> input) {
    bursts = std::move(input);
    burst = 0;
    position = 0;
    taken = 0;
}

// Every code the key read would return for the whole input: a character's code, or 0 and the extended code.
std::vector<int> codes_of(std::vector<std::string> input) {
    script(std::move(input));
    std::vector<int> codes;
    for (;;) {
        const key_decoder::keystroke key = key_decoder::decode();
        if (key.what == kind::end) { break; }
        if (key.what == kind::extended) { codes.push_back(0); }
        if (key.what != kind::nothing) { codes.push_back(key.code); }
    }
    EXPECT_FALSE(key_decoder::holding());
    return codes;
}

std::string printable(const std::vector<std::string>& input) {
    std::string text;
    for (const std::string& b : input) {
        if (!text.empty()) { text += " <pause> "; }
        for (const char c : b) {
            const auto byte = static_cast<unsigned char>(c);
            text += byte == 0x1B                  ? std::string{"ESC"}
                    : byte < 0x20 || byte >= 0x7F ? "\\x" + std::to_string(byte)
                                                  : std::string(1, c);
            text += ' ';
        }
    }
    return text;
}

struct sample {
    std::vector<std::string> input;
    std::vector<int> codes;
};

void expect_codes(const std::vector<sample>& samples) {
    for (const sample& c : samples) {
        EXPECT_EQ(codes_of(c.input), c.codes) << printable(c.input);
    }
}
}  // namespace

// The byte source of the tests: within a burst every read gets the next byte; at its end a timed read gets no byte
// (the pause) and a blocking read goes on with the next burst.
int key_decoder::next_byte(wait how) {
    while (burst < bursts.size() && position == bursts[burst].size()) {
        if (how == wait::timed) { return no_byte; }
        ++burst;
        position = 0;
    }
    if (burst == bursts.size()) { return no_byte; }
    ++taken;
    return static_cast<unsigned char>(bursts[burst][position++]);
}

TEST(decode, function_keys_alone_and_with_shift_ctrl_alt) {
    expect_codes({
        {{"\x1bOP"}, {0, 59}},      {{"\x1bOQ"}, {0, 60}},      {{"\x1bOR"}, {0, 61}},
        {{"\x1bOS"}, {0, 62}},      {{"\x1b[1;2P"}, {0, 84}},   {{"\x1b[1;5Q"}, {0, 95}},
        {{"\x1b[1;3R"}, {0, 106}},  {{"\x1b[1;5S"}, {0, 97}},   {{"\x1bO5P"}, {0, 94}},  // older SS3 modifier
        {{"\x1bO1;2S"}, {0, 87}},   {{"\x1b[[A"}, {0, 59}},     {{"\x1b[[E"}, {0, 63}},  // Linux console
        {{"\x1b[11~"}, {0, 59}},    {{"\x1b[14;5~"}, {0, 97}},  {{"\x1b[15~"}, {0, 63}},
        {{"\x1b[17~"}, {0, 64}},    {{"\x1b[18~"}, {0, 65}},    {{"\x1b[19~"}, {0, 66}},
        {{"\x1b[20~"}, {0, 67}},    {{"\x1b[21~"}, {0, 68}},    {{"\x1b[15;2~"}, {0, 88}},
        {{"\x1b[21;2~"}, {0, 93}},  {{"\x1b[15;5~"}, {0, 98}},  {{"\x1b[21;5~"}, {0, 103}},
        {{"\x1b[17;3~"}, {0, 109}}, {{"\x1b[21;3~"}, {0, 113}}, {{"\x1b[23~"}, {0, 133}},
        {{"\x1b[24~"}, {0, 134}},   {{"\x1b[23;2~"}, {0, 135}}, {{"\x1b[24;2~"}, {0, 136}},
        {{"\x1b[23;5~"}, {0, 137}}, {{"\x1b[24;5~"}, {0, 138}}, {{"\x1b[23;3~"}, {0, 139}},
        {{"\x1b[24;3~"}, {0, 140}}, {{"\x1b[25~"}, {0, 86}},    {{"\x1b[34~"}, {0, 93}},    // Linux Shift+F3, F10
        {{"\x1b[1;7P"}, {0, 104}},  {{"\x1b[1;6P"}, {0, 94}},   {{"\x1b[1;4P"}, {0, 104}},  // Alt, then Ctrl
        {{"\x1b[1;9P"}, {0, 59}},                                                           // Meta alone
    });
}

TEST(decode, cursor_editing_and_keypad_keys) {
    expect_codes({
        {{"\x1b[A"}, {0, 72}},       {{"\x1bOA"}, {0, 72}},     {{"\x1b[B"}, {0, 80}},      {{"\x1b[C"}, {0, 77}},
        {{"\x1b[D"}, {0, 75}},       {{"\x1b[1;2A"}, {0, 72}},  {{"\x1b[1;5A"}, {0, 141}},  {{"\x1b[1;5B"}, {0, 145}},
        {{"\x1b[1;5C"}, {0, 116}},   {{"\x1b[1;5D"}, {0, 115}}, {{"\x1b[1;3A"}, {0, 152}},  {{"\x1b[1;3B"}, {0, 160}},
        {{"\x1b[1;3C"}, {0, 157}},   {{"\x1b[1;3D"}, {0, 155}}, {{"\x1b[H"}, {0, 71}},      {{"\x1b[F"}, {0, 79}},
        {{"\x1bOH"}, {0, 71}},       {{"\x1b[1~"}, {0, 71}},    {{"\x1b[4~"}, {0, 79}},     {{"\x1b[7~"}, {0, 71}},
        {{"\x1b[8~"}, {0, 79}},      {{"\x1b[1;5H"}, {0, 119}}, {{"\x1b[1;5F"}, {0, 117}},  {{"\x1b[1;3H"}, {0, 151}},
        {{"\x1b[1;3F"}, {0, 159}},   {{"\x1b[1;5~"}, {0, 119}}, {{"\x1b[2~"}, {0, 82}},     {{"\x1b[3~"}, {0, 83}},
        {{"\x1b[2;5~"}, {0, 146}},   {{"\x1b[3;5~"}, {0, 147}}, {{"\x1b[2;3~"}, {0, 162}},  {{"\x1b[3;3~"}, {0, 163}},
        {{"\x1b[5~"}, {0, 73}},      {{"\x1b[6~"}, {0, 81}},    {{"\x1b[5;5~"}, {0, 132}},  {{"\x1b[6;5~"}, {0, 118}},
        {{"\x1b[5;3~"}, {0, 153}},   {{"\x1b[6;3~"}, {0, 161}}, {{"\x1b[E"}, {0, 76}},      {{"\x1bOE"}, {0, 76}},
        {{"\x1bOu"}, {0, 76}},       {{"\x1b[G"}, {0, 76}},     {{"\x1b[1;5E"}, {0, 143}},  {{"\x1b[Z"}, {0, 15}},
        {{"\x1bOj"}, {'*'}},         {{"\x1bO5j"}, {0, 150}},   {{"\x1bO1;3j"}, {0, 55}},   {{"\x1bOk"}, {'+'}},
        {{"\x1bO1;5k"}, {0, 144}},   {{"\x1bO1;3k"}, {0, 78}},  {{"\x1bOm"}, {'-'}},        {{"\x1bO1;5m"}, {0, 142}},
        {{"\x1bO1;3m"}, {0, 74}},    {{"\x1bOo"}, {'/'}},       {{"\x1bO1;5o"}, {0, 149}},  {{"\x1bO1;3o"}, {0, 164}},
        {{"\x1bOM"}, {13}},          {{"\x1bO1;5M"}, {10}},     {{"\x1bO1;3M"}, {0, 166}},  {{"\x1bOp"}, {'0'}},
        {{"\x1bOy"}, {'9'}},         {{"\x1bOn"}, {'.'}},       {{"\x1b\x1b[A"}, {0, 152}}, {{"\x1b\x1bOP"}, {0, 104}},
        {{"\x1b[5A"}, {0, 141}},  // the older form, the modifier alone
        {{"\x1bOA1"}, {0, 72, '1'}},
    });
}

TEST(decode, alt_as_a_leading_escape_and_the_lone_escape) {
    expect_codes({
        {{"\x1bq"}, {0, 16}},
        {{"\x1bQ"}, {0, 16}},
        {{"\x1bp"}, {0, 25}},
        {{"\x1b]"}, {0, 27}},
        {{"\x1b\r"}, {0, 28}},
        {{"\x1b"
          "a"},
         {0, 30}},
        {{"\x1bl"}, {0, 38}},
        {{"\x1b;"}, {0, 39}},
        {{"\x1b'"}, {0, 40}},
        {{"\x1b`"}, {0, 41}},
        {{"\x1b\\"}, {0, 43}},
        {{"\x1bz"}, {0, 44}},
        {{"\x1bm"}, {0, 50}},
        {{"\x1b,"}, {0, 51}},
        {{"\x1b."}, {0, 52}},
        {{"\x1b/"}, {0, 53}},
        {{"\x1b"
          "1"},
         {0, 120}},
        {{"\x1b"
          "9"},
         {0, 128}},
        {{"\x1b"
          "0"},
         {0, 129}},
        {{"\x1b-"}, {0, 130}},
        {{"\x1b="}, {0, 131}},
        {{"\x1b!"}, {0, 120}},
        {{"\x1b{"}, {0, 26}},
        {{"\x1b\x7f"}, {0, 14}},
        {{"\x1b\b"}, {0, 14}},
        {{"\x1b\t"}, {0, 165}},
        {{"\x1b\x1b"}, {0, 1}},
        {{"\x1b"}, {27}},
        {{"\x1b", "q"}, {27, 'q'}},
        {{"\x1b["}, {0, 26}},
        {{"\x1bO"}, {0, 24}},
        {{"\x1b[", "A"}, {0, 26, 'A'}},
        {{"\x1b\x1b", "q"}, {0, 1, 'q'}},
    });
}

TEST(decode, single_bytes_and_utf8_characters) {
    expect_codes({
        {{std::string(1, '\0')}, {0, 3}},  // Ctrl+2
        {{"\x7f"}, {8}},
        {{"\b"}, {8}},
        {{"\r"}, {13}},
        {{"\n"}, {10}},
        {{"\t"}, {9}},
        {{"\x01\x1a\x1c\x1f"}, {1, 26, 28, 31}},
        {{"a~ "}, {'a', '~', ' '}},
        {{"\xc3\xa9"}, {130}},       // é
        {{"\xc3\x87"}, {128}},       // Ç
        {{"\xe2\x98\xba"}, {1}},     // ☺
        {{"\xe2\x96\x91"}, {176}},   // ░
        {{"\xe2\x8c\x82"}, {127}},   // ⌂
        {{"\xce\xb1"}, {224}},       // α: the same code as the cursor block's marker
        {{"\xc2\xa0"}, {255}},       // no-break space
        {{"\xe2\x82\xac"}, {}},      // € has no code page 437 byte
        {{"\xf0\x9f\x98\x80"}, {}},  // nor has an emoji
    });
}

// Unknown, malformed and truncated input yields nothing, not stray characters, and what follows is read as typed.
TEST(decode, drops_unknown_malformed_and_truncated_input_whole) {
    const std::vector<std::string> inputs{
        "\x1b[1;5",
        "\x1b[99~",
        "\x1b[1;5X",
        "\x1b[?1;2c",
        "\x1b[<0;10;5M",
        "\x1b[200~",
        "\x1b[1;99A",
        "\x1b[1:5A",
        "\x1b[1;2;3A",
        "\x1b[ 1A",
        "\x1b[1 ~",
        "\x1b[~",
        "\x1b[2;A",
        "\x1b[[",
        "\x1b[[Z",
        "\x1bOZ",
        "\x1bO1",
        "\x1b\x01",
        "\x1b\xc3\xa9",
        "\xc3",
        "\xe2\x98",
        "\xa9",
        "\xc0\x80",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xff",
        "\x1b[123456789012345678901234567890;5A",
    };
    for (const std::string& bad : inputs) {
        EXPECT_EQ(codes_of({bad, "q"}), std::vector<int>{'q'}) << printable({bad});
    }
}

// The decoder and the answers' classifier read one table: what the classifier takes as a terminal's answer gives no
// key, and what it passes on as a key is one keystroke to the decoder. A report on the first row is a modified F3
// to both, and so is one on row 0, which no terminal answers.
TEST(decode, reads_the_forms_as_the_answers_classifier_does) {
    struct form {
        std::string bytes;
        bool answer;
        std::vector<int> codes;
    };
    for (const form& c : {
             form{"\x1b[8;1R", true, {}},
             form{"\x1b[2;1R", true, {}},
             form{"\x1b[1;17R", true, {}},
             form{"\x1b[0;17R", true, {}},
             form{"\x1b[?62;22c", true, {}},
             form{"\x1b[>0;10;1c", true, {}},
             form{"\x1b[1;5R", false, {0, nt_console::key_control_f3}},
             form{"\x1b[;5R", false, {0, nt_console::key_control_f3}},
             form{"\x1b[R", false, {0, nt_console::key_f3}},
             form{"\x1b[1R", false, {0, nt_console::key_f3}},
             form{"\x1b[2;5~", false, {0, nt_console::key_control_insert}},
             form{"\x1b[<0;10;5M", false, {}},
             form{"\x1b[1;2;3R", false, {}},
         }) {
        const auto k = nt_console::replies::classify(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(k.what, c.answer ? reading::answer : reading::key) << printable({c.bytes});
        EXPECT_EQ(k.length, c.bytes.size()) << printable({c.bytes});
        EXPECT_EQ(codes_of({c.bytes, "q"}), [&] {
            std::vector<int> codes = c.codes;
            codes.push_back('q');
            return codes;
        }()) << printable({c.bytes});
    }
}

// A byte that cannot continue the keystroke under way ends it and starts the next one.
TEST(decode, a_byte_that_breaks_a_keystroke_off_starts_the_next) {
    expect_codes({
        {{"\x1b[1;5\x1b[B"}, {0, 80}},      // Ctrl+? cut short by Down
        {{"\x1bO\x1b[A"}, {0, 24, 0, 72}},  // Alt+O, then Up
        {{"\x1b[\r"}, {0, 26, 13}},         // Alt+[, then Enter
        {{"\x1b[[\x1b"}, {27}},
        {{"\xc3q"}, {'q'}},
        {{"\xe2\x98\x1bq"}, {0, 16}},
        {{"\x1b\x1bq"}, {0, 1, 'q'}},
    });
}

// The decoder takes a keystroke's bytes and no more: what follows stays with the terminal for the next reader.
TEST(decode, takes_exactly_one_keystroke) {
    struct keystroke_case {
        std::string keystroke;
        kind what;
        int code;
    };
    for (const keystroke_case& c :
         {keystroke_case{"\x1b[1;5D", kind::extended, 115}, keystroke_case{"\x1bOP", kind::extended, 59},
          keystroke_case{"\x1bq", kind::extended, 16}, keystroke_case{"\x1b[99~", kind::nothing, 0},
          keystroke_case{"\xc3\xa9", kind::character, 130}, keystroke_case{"x", kind::character, 'x'},
          keystroke_case{std::string(1, '\0'), kind::extended, 3}}) {
        script({c.keystroke + "q\x1b[A"});
        const key_decoder::keystroke key = key_decoder::decode();
        EXPECT_EQ(key.what, c.what) << printable({c.keystroke});
        EXPECT_EQ(key.code, c.code) << printable({c.keystroke});
        EXPECT_EQ(taken, c.keystroke.size()) << printable({c.keystroke});
        EXPECT_FALSE(key_decoder::holding());
    }
}

TEST(decode, a_held_byte_counts_as_a_waiting_keystroke) {
    script({"\xc3q"});
    EXPECT_EQ(key_decoder::decode().what, kind::nothing);
    EXPECT_EQ(taken, 2U);
    EXPECT_TRUE(key_decoder::holding());
    const key_decoder::keystroke key = key_decoder::decode();
    EXPECT_EQ(key.what, kind::character);
    EXPECT_EQ(key.code, 'q');
    EXPECT_FALSE(key_decoder::holding());
    EXPECT_EQ(key_decoder::decode().what, kind::end);
}

TEST(decode, an_empty_keyboard_ends) {
    EXPECT_EQ(codes_of({}), std::vector<int>{});
    script({});
    EXPECT_EQ(key_decoder::decode().what, kind::end);
    EXPECT_EQ(taken, 0U);
}
