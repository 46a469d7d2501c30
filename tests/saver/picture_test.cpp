// The picture a terminal is shown when the frame loop rests between refreshes, over the in-memory console
// (bench/picture.hpp): at each refresh nearly every cell has been drawn again since the last, and the colours,
// glyphs and cells keep the shares of the draw tables.
#include "picture.hpp"
#include "support.hpp"

#include <iostream>

namespace {
void show(const char* what, const picture::fit& f) {
    std::cout << "  " << what << ": chi-square " << f.statistic << ", at 1 % " << f.critical << ", " << f.strays
              << " where the tables have none\n";
}
}  // namespace

TEST(picture, at_each_refresh_nearly_every_cell_is_new_and_keeps_the_draw_tables_shares) {
    const picture::run r = picture::play(60, 20261222);
    const double share = r.rewritten / r.seen;
    std::cout << "  " << r.refreshes << " refreshes of " << r.frames_between << " frames: " << share
              << " of the cells drawn again between two\n";
    EXPECT_GE(share, 0.9999);
    for (const auto& [what, f] : {std::pair{"foregrounds", r.foreground}, std::pair{"backgrounds", r.background},
                                  std::pair{"glyphs", r.glyph}, std::pair{"cells drawn", r.drawn}}) {
        show(what, f);
        EXPECT_TRUE(f.fits()) << what;
    }
}
