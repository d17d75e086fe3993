// Hands arbitrary bytes to the device as the URL of a camera's description, as
// a camera's URL register would, and reads the description it names from a
// port that answers every read. Only "local:" URLs with address and length may
// reach the port, and never with a length above the limit.
#include <GCBase/GCException.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/device/CameraDescription.h"

namespace {

class AnsweringPort : public Quarn::TLBase {
public:
    int32_t ReadPort(uint64_t, void* buffer, size_t* size) override
    {
        if (*size > Quarn::kMaxCameraDescriptionLength)
            std::abort();
        std::memset(buffer, 0, *size);
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    AnsweringPort port;
    Quarn::XmlUrlInfo info;
    // An even first byte puts the input behind a "local:" scheme, so that the
    // items after it are reached at once; an odd one hands the input over as it is.
    if (data[0] % 2 == 0)
        info.url = "local:";
    info.url.append(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const std::vector<char> document = Quarn::ReadXML(&port, info);
        if (document.size() > Quarn::kMaxCameraDescriptionLength)
            std::abort();
    } catch (const GenICam_3_3_TAVIX::GenericException&) {
        // Refused URLs are the expected outcome for most inputs.
    }
    return 0;
}
