#pragma once
// Recording shorthands shared by the data-stream module's classes.
#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

// Records (replacing) the code's name text behind the operation prefix.
#define STREAM_REPLACE_NAME(code) GENTL_REPLACE((code), ::GenTL::Error::NameOf(code))
// Chains the code's name text behind the operation prefix.
#define STREAM_CHAIN_NAME(code) GENTL_CHAIN((code), ::GenTL::Error::NameOf(code))
// The answer of an operation the module does not supply.
#define STREAM_NOT_IMPLEMENTED() STREAM_REPLACE_NAME(::GenTL::GC_ERR_NOT_IMPLEMENTED)
