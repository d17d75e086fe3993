#pragma once
// A node callback that runs its action once, on the first firing after Arm():
// the acquisition tests arm it right before the call whose feature writes
// fire it, so that the action runs inside that call on its thread.
#include <GenApi/NodeCallback.h>

#include <atomic>
#include <functional>
#include <utility>

namespace acquisition_test {

class ArmedCallback {
public:
    ArmedCallback(GenApi::INode* node, std::function<void()> action) : m_action(std::move(action))
    {
        m_handle = GenApi::Register(node, [this](GenApi::INode*) {
            if (m_armed.exchange(false))
                m_action();
        });
    }
    ~ArmedCallback() { GenApi::Deregister(m_handle); }
    ArmedCallback(const ArmedCallback&) = delete;
    ArmedCallback& operator=(const ArmedCallback&) = delete;

    void Arm() { m_armed = true; }
    // Whether it fired since it was armed.
    bool Fired() const { return !m_armed; }

private:
    std::function<void()> m_action;
    std::atomic<bool> m_armed{false};
    GenApi::CallbackHandleType m_handle = 0;
};

} // namespace acquisition_test
