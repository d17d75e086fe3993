#pragma once
// The GenICam exception classes through which the SDK reports failures.
#include <GCBase/GCException.h>

namespace Quarn {

using GenICam_3_3_TAVIX::AccessException;
using GenICam_3_3_TAVIX::GenericException;
using GenICam_3_3_TAVIX::InvalidArgumentException;
using GenICam_3_3_TAVIX::LogicalErrorException;
using GenICam_3_3_TAVIX::OutOfRangeException;
using GenICam_3_3_TAVIX::RuntimeException;
using GenICam_3_3_TAVIX::TimeoutException;

} // namespace Quarn
