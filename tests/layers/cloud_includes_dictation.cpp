// Compiled as part of the service client (links `cloud`) by the layer check: the dictation uses the
// client, not the other way round, so its headers are out of reach and this must not compile.
#include "dictation/Dictation.h"

int layerProbe() { return 0; }
