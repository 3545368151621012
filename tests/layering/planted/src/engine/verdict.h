// The floor above: it may use the ground.
#include "base/lock.h"
