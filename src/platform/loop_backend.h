#pragma once
// What both backends hold above their native calls: the loop they run, the callback through
// which every menu bar reports a chosen item, and the dialogs; and the seam's methods that do no
// more than hand these over. A backend derives from it and implements the native rest.

#include "platform.h"
#include "queued_loop.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The process-wide callback for a chosen menu item, shared by the backend and every bar.
struct MenuCallback {
    std::function<void(const std::string& id)> chosen;
};

class LoopBackend : public Backend {
  public:
    Dialogs& dialogs() override;
    std::shared_ptr<Proxy> make_loop() override;
    void on_menu_chosen(std::function<void(const std::string& id)> callback) override;
    int run(LoopHandler handler) override;

  protected:
    explicit LoopBackend(std::shared_ptr<QueuedLoop> loop);
    // The loop this backend was made with.
    const std::shared_ptr<QueuedLoop>& queued_loop() const { return loop_; }

    std::shared_ptr<MenuCallback> menu_callback_ = std::make_shared<MenuCallback>();
    // Made by the backend, on the UI thread, once what its dialogs need is there.
    std::unique_ptr<Dialogs> dialogs_;

  private:
    std::shared_ptr<QueuedLoop> loop_;
};

} // namespace platform
