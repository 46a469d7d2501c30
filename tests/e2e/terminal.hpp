// End-to-end helpers: child processes, and a private tmux server whose pane runs a shell, read back with colours.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// Runs argv (PATH searched) with the environment given, or this one; returns its standard output.
std::string run(const std::vector<std::string>& argv, int* status = nullptr,
                const std::vector<std::string>* environment = nullptr);

// A private directory under the temporary directory for the files a test writes; removed with its contents at the
// end, in this process: a child started for it could outlive a test that is ending.
struct scratch {
    std::string path;  // empty when the directory could not be made
    explicit scratch(const std::string& prefix);
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    [[nodiscard]] std::string in(const std::string& name) const { return path + "/" + name; }
};

// One cell of a captured pane: its character (UTF-8) and SGR colour numbers (-1: the terminal's default).
struct cell {
    std::string glyph{" "};
    int fg{-1};
    int bg{-1};
};

struct screen {
    std::vector<std::vector<cell>> rows;
    [[nodiscard]] std::string text(int y) const;  // the row's glyphs, trailing blanks kept
    [[nodiscard]] int printed() const;            // cells that show something other than a blank
};

// Polls `ready` every 20 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// A tmux server on a private socket in its own temporary directory, with one pane of the given size running
// a bare bash in a UTF-8 locale. The destructor ends that server only, and removes the directory.
class tmux {
  public:
    tmux(int columns, int rows);
    ~tmux();
    tmux(const tmux&) = delete;
    tmux& operator=(const tmux&) = delete;

    // One tmux command on our server, its output; most are run for their effect alone.
    std::string command(const std::vector<std::string>& arguments) const;  // NOLINT(modernize-use-nodiscard)
    void type_line(const std::string& line) const;                         // typed literally, then Enter
    void keys(const std::vector<std::string>& names) const;                // send-keys with key names
    [[nodiscard]] screen capture() const;
    [[nodiscard]] std::string format(const std::string& pattern) const;  // display-message -p
    [[nodiscard]] std::string path(const std::string& name) const;       // a file in the private directory
    [[nodiscard]] std::string read(const std::string& name) const;
    [[nodiscard]] bool wait_for_file(const std::string& name, std::chrono::milliseconds timeout) const;

  private:
    scratch directory{"orvexss-e2e"};
    std::string socket_path;
};

// Parses the output of capture-pane -e -p into cells.
screen parse_capture(const std::string& captured);

}  // namespace e2e
