#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include "GCBase/GCException.h"
#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX {

// Smart pointer that reaches one interface of a node by run-time cast. It owns nothing.
// Using it while it is empty throws LogicalErrorException "NULL pointer dereferenced".
template <class T, class B = IBase>
class CPointer {
public:
    CPointer() = default;
    CPointer(B* pBase) : m_pT(pBase ? dynamic_cast<T*>(pBase) : nullptr) {}
    template <class T2, class B2>
    CPointer(const CPointer<T2, B2>& other) : m_pT(other.IsValid() ? dynamic_cast<T*>(other.operator T2*()) : nullptr) {}

    CPointer& operator=(B* pBase)
    {
        m_pT = pBase ? dynamic_cast<T*>(pBase) : nullptr;
        return *this;
    }

    operator T*() const { return Checked(); }
    T& operator*() const { return *Checked(); }
    T* operator->() const { return Checked(); }

    bool IsValid() const { return m_pT != nullptr; }
    explicit operator bool() const { return IsValid(); }
    bool operator==(const T* pT) const { return m_pT == pT; }
    bool operator!=(const T* pT) const { return m_pT != pT; }
    void Release() { m_pT = nullptr; }

private:
    T* Checked() const
    {
        if (!m_pT)
            throw GenICam_3_3_TAVIX::LogicalErrorException("NULL pointer dereferenced", __FILE__, __LINE__);
        return m_pT;
    }

    T* m_pT = nullptr;
};

using CBasePtr = CPointer<IBase>;
using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CCommandPtr = CPointer<ICommand>;
using CStringPtr = CPointer<IString>;
using CRegisterPtr = CPointer<IRegister>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CCategoryPtr = CPointer<ICategory>;
using CPortPtr = CPointer<IPort>;
using CNodeMapPtr = CPointer<INodeMap, INodeMap>;

} // namespace GenApi_3_3_TAVIX

#pragma GCC visibility pop
