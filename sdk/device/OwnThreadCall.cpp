/*
 * Links the calls under way on each thread into a chain of scoped objects, and checks a further
 * call against it before it can wait for one that its own thread is still running. Construction
 * pushes and destruction pops, so the objects must end in reverse order on the thread that made
 * them.
 */
#include "sdk/device/OwnThreadCall.h"

#include <algorithm>

namespace Quarn {
namespace {

// The innermost call under way on this thread.
thread_local OwnThreadCall* t_innermost = nullptr;

// Whether a call of kind `call` waits for a call of kind `underWay` of the
// same device, or frees what that call uses.
bool WaitsFor(OwnThreadCall::Kind call, OwnThreadCall::Kind underWay)
{
    using Kind = OwnThreadCall::Kind;
    switch (call) {
    case Kind::StreamControl:
        return underWay != Kind::EventDelivery && underWay != Kind::FeatureWrite;
    case Kind::Destruction:
        return true;
    case Kind::BufferExchange:
        return underWay == Kind::BufferExchange;
    case Kind::EventDelivery:
    case Kind::ImageDelivery:
    case Kind::FeatureWrite:
        return false;
    case Kind::EventTeardown:
        return underWay == Kind::EventDelivery;
    }
    // Reached only by a value outside the enumerators, which counts as a conflict.
    return true;
}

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
    const OwnThreadCall* call = AdmitAmong(std::span(&device, 1), kind);
    return call == nullptr ? nullptr : call->m_function;
}

const OwnThreadCall* OwnThreadCall::AdmitAmong(std::span<const void* const> subjects, Kind kind)
{
    OwnThreadCall* innermost = nullptr;
    const OwnThreadCall* outermost = nullptr;
    for (OwnThreadCall* call = t_innermost; call != nullptr; call = call->m_outer) {
        if (std::find(subjects.begin(), subjects.end(), call->m_device) == subjects.end())
            continue;
        if (innermost == nullptr)
            innermost = call;
        // The walk runs inside out, so the last match is the outermost. For StreamControl inside
        // EventDelivery inside StreamControl, the delivery is passed over and the outer control is
        // returned.
        if (WaitsFor(kind, call->m_kind))
            outermost = call;
    }
    if (outermost == nullptr)
        return nullptr;
    // A handover is read from the subjects' innermost call, even if another call conflicts, and
    // admits one conflicting call; without a conflict it stays unspent.
    if (innermost->m_handedOver) {
        innermost->m_handedOver = false;
        return nullptr;
    }
    return outermost;
}

const char* OwnThreadCall::OutermostUnderWay()
{
    const OwnThreadCall* outermost = t_innermost;
    while (outermost != nullptr && outermost->m_outer != nullptr)
        outermost = outermost->m_outer;
    return outermost == nullptr ? nullptr : outermost->m_function;
}

} // namespace Quarn
