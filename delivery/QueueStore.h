#pragma once
// The queue store lives with the interface-free rules; this is where callers of the delivery
// subsystem look for it.
#include "logic/QueueRules.h"
