// Compiled as part of the service client (links `cloud`) by the layer check: the shell sits above
// every subsystem, so its headers are out of reach and this must not compile.
#include "app/AppRoot.h"

int layerProbe() { return 0; }
