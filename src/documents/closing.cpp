// Closing and reverting. (Being built.)

#include "../app.h"

void App::close_requested() { quit = true; }
void App::revert() {}
