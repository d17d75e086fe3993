// Builds a node map from arbitrary bytes and reads every readable node: any outcome other
// than a node map or a GenICam exception (a crash, a hang, a sanitizer report) is a finding.
#include <cstdint>
#include <cstring>

#include "GenApi/GenApi.h"

namespace {

class ZeroPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t, int64_t length) override { std::memset(buffer, 0, static_cast<size_t>(length)); }
    void Write(const void*, int64_t, int64_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, data, size);
        GenApi::INodeMap* map = factory.CreateNodeMap();
        ZeroPort port;
        GenApi::NodeList_t nodes;
        map->GetNodes(nodes);
        for (GenApi::INode* node : nodes)
            if (node->GetPrincipalInterfaceType() == GenApi::intfIPort)
                map->Connect(&port, node->GetName());
        for (GenApi::INode* node : nodes) {
            try {
                if (auto* value = dynamic_cast<GenApi::IValue*>(node); value && GenApi::IsReadable(node))
                    value->ToString();
                if (auto* integer = dynamic_cast<GenApi::IInteger*>(node))
                    integer->GetMin(), integer->GetMax(), integer->GetInc();
            } catch (const GenICam::GenericException&) {
            }
        }
        dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}
