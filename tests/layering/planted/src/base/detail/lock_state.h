// Planted: a subfolder of the ground floor reaching upwards.
#include "engine/verdict.h"
