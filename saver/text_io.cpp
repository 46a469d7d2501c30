// The standard output stream over the console back-end's one-byte writes.
#include "text_io.hpp"

#include "backend.hpp"
#include "named_error.hpp"

namespace text_io {

namespace {
int column_count = 1;
}  // namespace

void start() { column_count = 1; }

void put(char c) {
    if (!nt_console::backend::write_stdout(c)) { throw runtime::device_error{"text_io:24"}; }
    ++column_count;  // line feeds written as characters count too: only the stream's own line end resets it
}

void close() {
    if (column_count != 1) {
        column_count = 1;
        if (!nt_console::backend::write_stdout('\n')) { throw runtime::device_error{"text_io:33"}; }
    }
}

int column() { return column_count; }

}  // namespace text_io
