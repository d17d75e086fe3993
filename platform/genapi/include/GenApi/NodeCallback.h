#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX {

// A callback on a node, fired when the node's value was written or invalidated.
// Registered through INode::RegisterCallback, which takes ownership; released with
// Deregister (or INode::DeregisterCallback), which calls Destroy.
class CNodeCallback {
public:
    CNodeCallback(INode* pNode, ECallbackType callbackType) : m_pNode(pNode), m_callbackType(callbackType) {}
    virtual ~CNodeCallback() = default;

    // Runs the callback when `callbackType` is the type it was registered for.
    virtual void operator()(ECallbackType callbackType) const = 0;
    virtual void Destroy() = 0;

    INode* GetNode() const { return m_pNode; }
    ECallbackType GetCallbackType() const { return m_callbackType; }

protected:
    INode* m_pNode;
    ECallbackType m_callbackType;
};

// Calls a free function (or any callable taking INode*).
template <class Function>
class Function_NodeCallback : public CNodeCallback {
public:
    Function_NodeCallback(INode* pNode, const Function& function, ECallbackType callbackType)
        : CNodeCallback(pNode, callbackType), m_function(function) {}

    void operator()(ECallbackType callbackType) const override
    {
        if (callbackType == m_callbackType)
            m_function(m_pNode);
    }
    void Destroy() override { delete this; }

private:
    Function m_function;
};

// Calls a member function of a client object with the node.
template <class Client, class Member>
class Member_NodeCallback : public CNodeCallback {
public:
    Member_NodeCallback(INode* pNode, Client& client, Member member, ECallbackType callbackType)
        : CNodeCallback(pNode, callbackType), m_client(client), m_member(member) {}

    void operator()(ECallbackType callbackType) const override
    {
        if (callbackType == m_callbackType && m_member)
            (m_client.*m_member)(m_pNode);
    }
    void Destroy() override { delete this; }

private:
    Client& m_client;
    Member m_member;
};

template <class Function>
CallbackHandleType Register(INode* pNode, Function function, ECallbackType callbackType = cbPostInsideLock)
{
    return pNode->RegisterCallback(new Function_NodeCallback<Function>(pNode, function, callbackType));
}

template <class Client, class Member>
CallbackHandleType Register(INode* pNode, Client& client, Member member, ECallbackType callbackType = cbPostInsideLock)
{
    return pNode->RegisterCallback(new Member_NodeCallback<Client, Member>(pNode, client, member, callbackType));
}

// Removes a registered callback from its node and destroys it.
inline bool Deregister(CallbackHandleType handle)
{
    auto* pCallback = reinterpret_cast<CNodeCallback*>(handle);
    if (!pCallback || !pCallback->GetNode())
        return false;
    return pCallback->GetNode()->DeregisterCallback(handle);
}

} // namespace GenApi_3_3_TAVIX

#pragma GCC visibility pop
