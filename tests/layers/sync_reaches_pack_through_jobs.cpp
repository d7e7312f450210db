// Deliberately wrong: a layer that names core/jobs but not core/pack must not
// see core/pack through it (core/jobs uses it, which makes it no dependency
// of its users). Built only by the Layers.NoIncludePassesThroughALayer test,
// which expects the second include to fail; the first, of a layer named,
// must be found for the message to name the second.
#include "core/jobs/nas_copy.hpp"
#include "core/pack/split.hpp"
