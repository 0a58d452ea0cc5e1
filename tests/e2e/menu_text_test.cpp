// The core's menu texts in GTK's notation. No display needed.

#include "menu_text.h"

#include <gtest/gtest.h>

namespace {

using platform::gtk::accelerator;
using platform::gtk::mnemonic_label;

TEST(MenuText, mnemonics_become_gtk_underscores_and_everything_else_shows_literally) {
    struct Case {
        const char* ours;
        const char* gtk;
    };
    // A single "&" becomes "_", a doubled one is a literal "&", and one at the end is dropped. A
    // literal underscore is doubled, or GTK would take it for a mnemonic: in "&_x" the "&" gives
    // "_" and the "_" gives "__", hence "___x".
    for (const Case& c :
         {Case{"&File", "_File"}, Case{"Save &As…", "Save _As…"},
          Case{"Save && Close", "Save & Close"}, Case{"R&&D", "R&D"}, Case{"my_model", "my__model"},
          Case{"&_x", "___x"}, Case{"Trailing&", "Trailing"}, Case{"", ""}})
        EXPECT_EQ(mnemonic_label(c.ours), c.gtk) << c.ours;
}

TEST(MenuText, accelerators_become_gtk_accelerator_texts_or_none) {
    struct Case {
        const char* ours;
        std::optional<std::string> gtk;
    };
    // Letters and "Comma" become lower case, while F1 and Delete keep theirs. In "Ctrl++" the
    // second plus is the key itself. An empty text, an unknown key or an unknown modifier gives no
    // accelerator.
    for (const Case& c :
         {Case{"Ctrl+S", "<Control>s"}, Case{"Ctrl+Shift+S", "<Control><Shift>s"},
          Case{"Ctrl+Comma", "<Control>comma"}, Case{"F1", "F1"}, Case{"Delete", "Delete"},
          Case{"Alt+F4", "<Alt>F4"}, Case{"Ctrl++", "<Control>plus"}, Case{"", std::nullopt},
          Case{"Ctrl+NoSuchKey", std::nullopt}, Case{"Hyper+S", std::nullopt}})
        EXPECT_EQ(accelerator(c.ours), c.gtk) << c.ours;
}

} // namespace
