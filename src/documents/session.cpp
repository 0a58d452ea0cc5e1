// The session's own start and the end of the page's document it knew.

#include "session.h"

#include <utility>

namespace documents {

Session::Session(Page& page, Desk& desk, std::shared_ptr<Shared> shared, Docs start)
    : page_(page), desk_(desk), shared_(std::move(shared)), docs_(std::move(start)) {}

void Session::page_reset() {
    // The new document has not restored its work yet, exactly as at start-up: an open that was
    // waiting (or is ended by the reset) stays queued until its restore has ended.
    docs_.restoring = true;
}

} // namespace documents
