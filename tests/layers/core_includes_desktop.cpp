// Deliberately wrong: core/ must not see the window code. Built only by the
// Layers.CoreCannotIncludeTheDesktop test, which expects the second include
// to fail.
#include "platform/runtime/cancel.hpp"
#include "platform/desktop/gtk_host.hpp"
