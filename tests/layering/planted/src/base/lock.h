// The ground floor, with an include of the floor above planted in it.
#include "engine/verdict.h"
