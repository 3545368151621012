/*
 * Hands out the one process-wide ProcessingTimes object, created on first use.
 */
#include "engine/processing_times.h"

namespace sigspam {

ProcessingTimes& LastProcessingTimes() {
  static ProcessingTimes times;
  return times;
}

}  // namespace sigspam
