// Compiled as part of the shared services (links `common` only) by the layer check: a subsystem's
// header is out of their reach, so this must not compile.
#include "audio/Recorder.h"

int layerProbe() { return 0; }
