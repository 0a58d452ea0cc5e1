// The backend's dialogs, shown for real over a real window and answered by a driver thread:
// message boxes, task dialogs with labels of our own, and the system's file dialogs.

// Before any Windows header, whose MessageBox macro would rename the seam's type.
#include "support/fakes.h"

#include "backend.h"
#include "driver.h"
#include "parts.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test runs with a backend and an owner window of its own, made in SetUp. The test body gives
// answered() the two halves of a dialog: what the driver thread does to it, and the call that
// opens it. owner_ is what the tests compare a dialog's GW_OWNER with.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = backend_.make_window(
            {.title = "Dialog owner", .width = 640, .height = 400, .theme = platform::Theme::dark});
        ASSERT_TRUE(window_);
        // The raw handle comes from the Win32 window class, so the cast holds only while
        // make_window returns that type.
        owner_ = static_cast<platform::win32::Window&>(*window_).handle();
    }

    // Runs `show` on this thread (the dialog's modal loop) while `drive` answers it from another.
    template <class Show> auto answered(const std::function<void()>& drive, Show show) {
        // The driver starts first because show() does not return until the dialog is answered. It
        // polls for the dialog, so it may start before there is one.
        std::thread driver(drive);
        auto answer = show();
        // Joining before the return lets a test read the locals its driver wrote by reference
        // without a lock.
        driver.join();
        return answer;
    }

    // Members are destroyed in reverse order, so window_ goes before the backend_ that made it.
    platform::win32::Backend backend_;
    std::unique_ptr<platform::Window> window_;
    HWND owner_ = nullptr;
};

TEST_F(Dialogs, a_box_with_labels_of_our_own_answers_with_the_pressed_buttons_label) {
    // One row: the labels offered, the one to press and the answer expected. The answer is the
    // label itself in UTF-8, not an index or a button id, and nullopt stands for a box closed
    // without a choice.
    struct Case {
        std::vector<std::string> labels;
        std::wstring press; // empty: closed without a button
        std::optional<std::string> answer;
    };
    // The rows press a middle button and a first one, try a label with a non-ASCII ellipsis beside
    // another that begins with the same word, and close the box without a button.
    for (const Case& c : std::vector<Case>{
             {{"Save", "Don't Save", "Cancel"}, L"Don't Save", "Don't Save"},
             {{"Save As…", "Save Anyway", "Cancel"}, L"Save As…", "Save As…"},
             {{"Revert", "Cancel"}, L"Revert", "Revert"},
             {{"Save", "Don't Save", "Cancel"}, L"", std::nullopt},
         }) {
        // Declared inside the loop, so a row whose driver saw no box cannot pass on the owner or
        // text of the row before.
        HWND seen_owner = nullptr;
        std::wstring content;
        auto answer = answered(
            [&] {
                HWND box = driver::wait_for_dialog(L"Quenvale");
                ASSERT_TRUE(box);
                seen_owner = ::GetWindow(box, GW_OWNER);
                // The message is looked for as a control's exact text, so a box that cut or
                // reworded it would leave content empty.
                content =
                    driver::child_with_text(box, L"Do you want to save the changes to “Chair”?")
                        ? L"found"
                        : L"";
                // Closing has to give nullopt even though one of this row's labels is Cancel: no
                // label was pressed, so none is reported.
                if (c.press.empty())
                    ::SendMessageW(box, WM_CLOSE, 0, 0);
                else
                    EXPECT_TRUE(driver::press_task_button(box, c.press));
            },
            [&] {
                return backend_.dialogs().message(
                    {.owned = true,
                     .title = "Quenvale",
                     .text = "Do you want to save the changes to “Chair”?",
                     .level = platform::Level::warning,
                     .buttons = c.labels});
            });
        // The pressed label tells the rows apart in a failure; the closed row prints an empty one.
        EXPECT_EQ(answer, c.answer) << driver::utf8(c.press);
        EXPECT_EQ(seen_owner, owner_);
        EXPECT_EQ(content, L"found");
    }
}

// These buttons are pressed by the system ids IDOK and IDNO, so the boxes must have controls with
// those ids. The answer is still expected as the label passed in: pressing IDNO gives "No".
TEST_F(Dialogs, an_alert_is_owned_by_the_window_and_the_start_up_question_by_none) {
    HWND alert_owner = nullptr;
    auto ok = answered(
        [&] {
            HWND box = driver::wait_for_dialog(L"Quenvale could not save");
            ASSERT_TRUE(box);
            alert_owner = ::GetWindow(box, GW_OWNER);
            EXPECT_TRUE(driver::press_button(box, IDOK));
        },
        [&] {
            return backend_.dialogs().message({.owned = true,
                                               .title = "Quenvale could not save",
                                               .text = "the page did not answer",
                                               .level = platform::Level::error,
                                               .buttons = {"OK"}});
        });
    EXPECT_EQ(ok, "OK");
    EXPECT_EQ(alert_owner, owner_);

    // Starts as owner_ and not as null, so the check for null below can pass only if the driver
    // really read the box's owner.
    HWND question_owner = owner_;
    auto no = answered(
        [&] {
            HWND box = driver::wait_for_dialog(L"Quenvale");
            ASSERT_TRUE(box);
            question_owner = ::GetWindow(box, GW_OWNER);
            EXPECT_TRUE(driver::press_button(box, IDNO));
        },
        [&] {
            return backend_.dialogs().message({.owned = false,
                                               .title = "Quenvale",
                                               .text = "Open Microsoft's download page for it now?",
                                               .level = platform::Level::warning,
                                               .buttons = {"Yes", "No"}});
        });
    EXPECT_EQ(no, "No");
    EXPECT_EQ(question_owner, nullptr);
}

// The same request is shown three times: accepted with a full path, cancelled, and accepted with a
// name that lacks the extension.
TEST_F(Dialogs, the_save_dialog_proposes_the_name_and_gives_the_typed_path_or_none) {
    fakes::TempDir dir;
    const fs::path typed = dir.path() / L"Typed é.quenvale";
    std::wstring proposed, filter;
    HWND owner = nullptr;
    const platform::SaveDialog dialog{.owned = true,
                                      .filters = {{"Quenvale document", {"quenvale"}}},
                                      .proposed_name = "Chair.quenvale",
                                      .start_folder = dir.path()};
    auto chosen = answered(
        [&] {
            HWND box = driver::wait_for_window(
                [&](HWND w) {
                    // With the owner in the match, a dialog that belongs to another window or to
                    // none makes the wait itself fail.
                    return driver::class_of(w) == L"#32770" && ::GetWindow(w, GW_OWNER) == owner_;
                },
                "the save dialog");
            ASSERT_TRUE(box);
            owner = ::GetWindow(box, GW_OWNER);
            // The name box may be there before its text is, so wait for text before reading it. If
            // none comes, proposed stays empty and the comparison below fails.
            driver::wait_until([&] { return !driver::text_of(::GetDlgItem(box, 0x0480)).empty(); });
            proposed = driver::text_of(::GetDlgItem(box, 0x0480));
            filter = driver::text_of(::GetDlgItem(box, 0x0470));
            EXPECT_TRUE(driver::choose_file(box, typed));
        },
        [&] { return backend_.dialogs().save_file(dialog); });
    EXPECT_EQ(chosen, typed);
    EXPECT_EQ(proposed, L"Chair.quenvale");
    EXPECT_EQ(filter, L"Quenvale document");
    EXPECT_EQ(owner, owner_);

    auto cancelled = answered(
        [&] {
            HWND box = driver::wait_for_window(
                [&](HWND w) { return driver::class_of(w) == L"#32770"; }, "the save dialog");
            ASSERT_TRUE(box);
            EXPECT_TRUE(driver::cancel_file(box));
        },
        [&] { return backend_.dialogs().save_file(dialog); });
    EXPECT_EQ(cancelled, std::nullopt);

    // A name typed without the extension gets the filter's.
    auto bare = answered(
        [&] {
            HWND box = driver::wait_for_window(
                [&](HWND w) { return driver::class_of(w) == L"#32770"; }, "the save dialog");
            ASSERT_TRUE(box);
            EXPECT_TRUE(driver::choose_file(box, dir.path() / L"Bare"));
        },
        [&] { return backend_.dialogs().save_file(dialog); });
    EXPECT_EQ(bare, dir.path() / L"Bare.quenvale");
}

TEST_F(Dialogs, the_open_dialog_gives_the_typed_path_of_a_file_that_exists_or_none) {
    fakes::TempDir dir;
    // The extension is in upper case and the filter's in lower case: the file must still be
    // listed, and its path must come back with the case kept.
    const fs::path model = dir.path() / L"Model.QUENVALE";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // dialog opens.
    std::ofstream(model) << "{}";
    const platform::OpenDialog dialog{
        .owned = true,
        .filters = {{"Every format Quenvale reads", {"quenvale", "stl", "obj"}}},
        .start_folder = dir.path()};
    std::wstring filter;
    auto chosen = answered(
        [&] {
            HWND box = driver::wait_for_window(
                [&](HWND w) { return driver::class_of(w) == L"#32770"; }, "the open dialog");
            ASSERT_TRUE(box);
            filter = driver::text_of(::GetDlgItem(box, 0x0470));
            // It starts in the given folder: the model is listed there.
            EXPECT_TRUE(driver::wait_until([&] { return driver::lists(box, L"Model.QUENVALE"); }));
            // The path is typed, not picked from the list; the listing above checks the start
            // folder and the filter.
            EXPECT_TRUE(driver::choose_file(box, model));
        },
        [&] { return backend_.dialogs().open_file(dialog); });
    EXPECT_EQ(chosen, model);
    EXPECT_EQ(filter, L"Every format Quenvale reads");

    auto cancelled = answered(
        [&] {
            HWND box = driver::wait_for_window(
                [&](HWND w) { return driver::class_of(w) == L"#32770"; }, "the open dialog");
            ASSERT_TRUE(box);
            EXPECT_TRUE(driver::cancel_file(box));
        },
        [&] { return backend_.dialogs().open_file(dialog); });
    EXPECT_EQ(cancelled, std::nullopt);
}

} // namespace
