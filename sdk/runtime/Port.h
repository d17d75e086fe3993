#pragma once
// GenApi port over a producer module's GenTL port: every register access the
// node map asks for becomes a read or write of the module's port through its
// consumer wrapper. The wrapper is not owned; copying a port copies it.
#include <GenApi/GenApi.h>

#include "sdk/runtime/TLBase.h"

namespace Quarn {

class Port : public GenApi_3_3_TAVIX::IPort {
public:
    Port() = default;
    explicit Port(TLBase* pTLBase) : m_pTLBase(pTLBase) {}
    Port(const Port&) = default;
    Port& operator=(const Port&) = default;

    // Always read and write; the producer's port information is not consulted.
    GenApi_3_3_TAVIX::EAccessMode GetAccessMode() const override;
    ~Port() override = default;
    // Failures of the producer throw the status check's exception; its first
    // part says what the producer reported last, such as the GVCP status with
    // which the camera refused the access. A port without a module refuses
    // every access.
    void Read(void* pBuffer, int64_t address, int64_t length) override;
    void Write(const void* pBuffer, int64_t address, int64_t length) override;

private:
    TLBase* m_pTLBase = nullptr;
};

} // namespace Quarn
