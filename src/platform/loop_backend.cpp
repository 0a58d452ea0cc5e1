/*
 * Forwards the loop, menu and dialog calls to objects that the derived backend shares.
 */
#include "loop_backend.h"

#include <utility>

namespace platform {

LoopBackend::LoopBackend(std::shared_ptr<QueuedLoop> loop) : loop_(std::move(loop)) {}

Dialogs& LoopBackend::dialogs() {
    return *dialogs_;
}

std::shared_ptr<Proxy> LoopBackend::make_loop() {
    return proxy_for(loop_);
}

void LoopBackend::on_menu_chosen(std::function<void(const std::string& id)> callback) {
    // Swapped inside the shared MenuCallback, so bars already holding it use the new function.
    menu_callback_->chosen = std::move(callback);
}

int LoopBackend::run(LoopHandler handler) {
    return loop_->run(std::move(handler));
}

} // namespace platform
