// Compiled as part of the service client (links `cloud`) by the layer check: the vocabulary is a
// declared dependency of the client, so this compiles; it is the control for the probes below.
#include "vocabulary/MyTerms.h"

int layerProbe() { return MyTerms::kMaxHeaderTerms; }
