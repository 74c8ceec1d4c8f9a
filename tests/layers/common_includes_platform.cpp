// The control of the layer check: the same probe with a header the shared services may use.
#include "platform/foundation/Paths.h"

int layerProbe() { return 0; }
