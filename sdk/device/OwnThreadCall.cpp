#include "sdk/device/OwnThreadCall.h"

namespace Quarn {
namespace {

// The innermost call under way on this thread.
thread_local OwnThreadCall* t_innermost = nullptr;

} // namespace

OwnThreadCall::OwnThreadCall(const void* device, Kind kind, const char* function)
    : m_device(device), m_kind(kind), m_function(function), m_outer(t_innermost)
{
    t_innermost = this;
}

OwnThreadCall::~OwnThreadCall()
{
    t_innermost = m_outer;
}

const char* OwnThreadCall::Admit(const void* device, Kind kind)
{
    OwnThreadCall* innermost = nullptr;
    const char* outermost = nullptr;
    for (OwnThreadCall* call = t_innermost; call != nullptr; call = call->m_outer) {
        if (call->m_device != device)
            continue;
        if (innermost == nullptr)
            innermost = call;
        // A stream control waits for every call of the device; a buffer
        // exchange waits for the buffer exchanges only.
        if (kind == Kind::StreamControl || call->m_kind == Kind::BufferExchange)
            outermost = call->m_function;
    }
    if (outermost == nullptr)
        return nullptr;
    if (innermost->m_handedOver && innermost->m_kind == kind) {
        innermost->m_handedOver = false;
        return nullptr;
    }
    return outermost;
}

} // namespace Quarn
