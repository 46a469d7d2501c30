// The console layer's operations over the console operations of backend.hpp; failures become named errors here.
#include "nt_console.hpp"

#include "backend.hpp"

namespace nt_console {

namespace {
backend::handle output_buffer{};         // set once at start-up, never closed
backend::buffer_info buffer_info_rec{};  // refreshed by every get_buffer_info()
std::uint32_t num_bytes{};               // receives the count each fill reports; never read

constexpr std::uint16_t low_nibble = 0x000FU;
constexpr std::uint16_t high_nibble = 0x00F0U;

void get_buffer_info() {
    if (!backend::query_buffer(output_buffer, buffer_info_rec)) { throw buffer_info_error{"nt_console:176"}; }
}

std::uint16_t foreground_bits(color_type colour) { return color_value[static_cast<std::size_t>(colour)]; }

std::uint16_t background_bits(color_type colour) {
    return static_cast<std::uint16_t>(color_value[static_cast<std::size_t>(colour)] << 4U);
}
}  // namespace

void start() {
    // The errors need no registration: each type carries its printed name.
    backend::start();
    buffer_info_rec = backend::buffer_info{};
    output_buffer = backend::output_handle();
    if (output_buffer == backend::invalid_handle) { throw invalid_handle_error{"nt_console:344"}; }
}

bool cursor_visible() {
    backend::cursor_info info{};
    if (!backend::query_cursor(output_buffer, info)) { throw cursor_get_error{"nt_console:188"}; }
    return info.visible == 1;
}

void set_cursor(bool visible) {
    backend::cursor_info info{};
    if (!backend::query_cursor(output_buffer, info)) { throw cursor_get_error{"nt_console:197"}; }
    info.visible = visible ? 1 : 0;  // the size goes back as the console reported it
    if (!backend::set_cursor_info(output_buffer, info)) { throw cursor_set_error{"nt_console:205"}; }
}

x_pos where_x() {
    get_buffer_info();
    const std::int16_t column = buffer_info_rec.cursor.x;
    if (column < 0 || column > x_last) { throw runtime::range_error{"nt_console:212"}; }
    return column;
}

y_pos where_y() {
    get_buffer_info();
    const std::int16_t row = buffer_info_rec.cursor.y;
    if (row < 0 || row > y_last) { throw runtime::range_error{"nt_console:218"}; }
    return row;
}

void goto_xy(x_pos x, y_pos y) {
    backend::coord position{x, y};
    get_buffer_info();
    // Signed 16-bit limits at the buffer's last column and row; no lower limit.
    const auto last_column = static_cast<std::int16_t>(buffer_info_rec.size.x - 1);
    const auto last_row = static_cast<std::int16_t>(buffer_info_rec.size.y - 1);
    if (position.x > last_column) { position.x = last_column; }
    if (position.y > last_row) { position.y = last_row; }
    if (!backend::set_position(output_buffer, position)) { throw cursor_pos_error{"nt_console:234"}; }
}

color_type get_foreground() {
    get_buffer_info();
    return attribute_color[buffer_info_rec.attribute & low_nibble];
}

color_type get_background() {
    get_buffer_info();
    return attribute_color[(buffer_info_rec.attribute & high_nibble) >> 4U];
}

void set_foreground(color_type colour) {
    std::uint16_t word = 0;  // the high byte stays 0
    get_buffer_info();
    word = static_cast<std::uint16_t>(foreground_bits(colour) | (buffer_info_rec.attribute & high_nibble));
    if (!backend::set_attribute(output_buffer, word)) { throw set_attribute_error{"nt_console:261"}; }
}

void set_background(color_type colour) {
    std::uint16_t word = 0;  // the high byte stays 0
    get_buffer_info();
    word = static_cast<std::uint16_t>(background_bits(colour) | (buffer_info_rec.attribute & low_nibble));
    if (!backend::set_attribute(output_buffer, word)) { throw set_attribute_error{"nt_console:272"}; }
}

void clear_screen(color_type background) {
    std::uint16_t word = 0;  // the high byte stays 0
    const backend::coord home{0, 0};
    get_buffer_info();
    // Unsigned 32-bit, as the console's count is; nothing here can fail.
    const std::uint32_t cells =
        static_cast<std::uint32_t>(buffer_info_rec.size.x) * static_cast<std::uint32_t>(buffer_info_rec.size.y);
    word = static_cast<std::uint16_t>(background_bits(background) | (buffer_info_rec.attribute & low_nibble));
    if (!backend::set_attribute(output_buffer, word)) { throw set_attribute_error{"nt_console:290"}; }
    if (!backend::fill_attribute(output_buffer, word, cells, home, num_bytes)) {
        throw fill_attribute_error{"nt_console:293"};
    }
    if (!backend::fill_character(output_buffer, ' ', cells, home, num_bytes)) {
        throw fill_char_error{"nt_console:296"};
    }
    if (!backend::set_position(output_buffer, home)) { throw cursor_position_error{"nt_console:299"}; }
}

bool key_available() { return backend::key_waiting(); }

std::uint8_t get_key() {
    int code = backend::read_key();
    if (code == 224) {
        code = 0;  // the cursor block's marker, and any typed character 224, read as the one marker
    }
    if (code < 0 || code > 255) { throw runtime::range_error{"nt_console:324"}; }
    return static_cast<std::uint8_t>(code);
}

void bleep() {
    if (!backend::beep()) { throw beep_error{"nt_console:309"}; }
}

}  // namespace nt_console
