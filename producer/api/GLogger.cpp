/*
 * Instantiates the logger template that GLogger.h declares extern for its includers.
 */
#include "producer/api/GLogger.h"

template class ProducerLogger<GLogger>;
