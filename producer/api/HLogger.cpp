/*
 * Emits the one explicit instantiation of the logger template that HLogger.h declares extern.
 */
#include "producer/api/HLogger.h"

template class ProducerLogger<HLogger>;
