/* The reference QOI coder's implementation, under the names ReferenceQoi.h gives it. */
#define QOI_IMPLEMENTATION
#include "ReferenceQoi.h"
