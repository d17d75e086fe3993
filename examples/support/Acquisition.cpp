/*
 * Carries an acquisition from command-line text to a saved image. The options write straight into
 * a settings struct, which then drives the camera's pixel format and size through its node map.
 * Packet resend is requested on the stream's node map before streaming starts and printed
 * afterwards, because the start can change it. Resend and the loss counters are optional: their
 * nodes are tested before use, and a missing one changes the text rather than ending the run.
 */
#include "Acquisition.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "PngWriter.h"

namespace examples {
namespace {

constexpr const char* kPreferredPixelFormat = "Mono8";
constexpr const char* kPacketResend = "StreamPacketResendEnable";

// The stream's counters that tell of loss, with the words they are printed with.
struct StreamCounter {
    const char* feature;
    const char* what;
};
constexpr StreamCounter kStreamCounters[] = {
    {"StreamMissedPacketCount", "missed packets"},
    {"StreamLostFrameCount", "lost frames"},
};

// The value nearest to `requested` (0: the largest) that the integer feature accepts.
int64_t FitToFeature(GenApi::INodeMap* nodeMap, const char* feature, uint64_t requested)
{
    const auto minimum = Quarn::GetNodeMin<int64_t>(nodeMap, feature);
    const auto maximum = Quarn::GetNodeMax<int64_t>(nodeMap, feature);
    // At least 1, so that the remainder below has no zero divisor.
    const auto increment = std::max<int64_t>(1, Quarn::GetNodeInc<int64_t>(nodeMap, feature));
    // Capping at INT64_MAX before the cast keeps a huge request from turning negative.
    const int64_t wanted = requested == 0 ? maximum : static_cast<int64_t>(std::min<uint64_t>(requested, INT64_MAX));
    const int64_t value = std::clamp(wanted, minimum, maximum);
    // Steps count from the minimum and the surplus is cut off, so the result rounds down and stays
    // within the range: minimum 16, increment 8 and a request of 645 give 645 - 629 % 8 = 640.
    return value - (value - minimum) % increment;
}

bool OffersEntry(GenApi::INodeMap* nodeMap, const char* feature, const char* entry)
{
    GenApi::CEnumerationPtr enumeration = nodeMap->GetNode(feature);
    return enumeration.IsValid() && GenApi::IsAvailable(enumeration->GetEntryByName(entry));
}

// The camera's name of a pixel-format code, or the code in hexadecimal.
std::string PixelFormatName(GenApi::INodeMap* nodeMap, uint64_t code)
{
    GenApi::CEnumerationPtr enumeration = nodeMap->GetNode("PixelFormat");
    // A null entry or a missing enumeration leads to the hexadecimal form, where code 17 reads
    // 0x00000011.
    GenApi::IEnumEntry* entry = enumeration.IsValid() ? enumeration->GetEntry(static_cast<int64_t>(code)) : nullptr;
    if (entry != nullptr)
        return entry->GetSymbolic().c_str();
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%08llx", static_cast<unsigned long long>(code));
    return hex;
}

// Destroys a factory image when it goes out of scope.
struct FactoryImage {
    // Owned by this struct: a copy would destroy the same image twice, so keep it in one place.
    Quarn::IImage* image;
    ~FactoryImage() { Quarn::ImageFactory::Destroy(image); }
};

} // namespace

// The options keep references to the fields of settings, which therefore must outlive the parsing.
// Image and buffer counts pass a minimum of 1, while 0 for width and height is accepted and means
// the largest.
void AddAcquisitionOptions(CommandLine& commandLine, AcquisitionSettings& settings)
{
    commandLine.AddText("--camera", "ID", "serial number or IP address of the camera (default: the first found)",
                        settings.camera);
    commandLine.AddCount("--count", "N", "images to acquire (default 10)", settings.count, 1);
    commandLine.AddCount("--width", "PIXELS", "image width (default: the largest)", settings.width);
    commandLine.AddCount("--height", "LINES", "image height (default: the largest)", settings.height);
    commandLine.AddText("--pixel-format", "NAME", "pixel format, such as Mono8 or BayerRG8 (default: Mono8 if offered)",
                        settings.pixelFormat);
    commandLine.AddText("--output", "FILE", "PNG file for the last image (default quarn-image.png)", settings.output);
    commandLine.AddCount("--buffers", "N", "stream buffers (default 16)", settings.buffers, 1);
    commandLine.AddCount("--timeout", "MS", "longest wait for one image (default 5000)", settings.timeoutMs);
    commandLine.AddCount("--discovery", "MS", "how long to wait for cameras to answer (default 1000)",
                         settings.discoveryMs);
    commandLine.AddSwitch("--no-resend",
                          "leave packet resend off (default: on where the stream and the camera offer it)",
                          [&settings] { settings.packetResend = false; });
}

void SetImageFormat(GenApi::INodeMap* nodeMap, const AcquisitionSettings& settings)
{
    // The pixel format comes first: it may change the steps width and height take.
    if (!settings.pixelFormat.empty())
        Quarn::SetNodeValue<Quarn::gcstring>(nodeMap, "PixelFormat", settings.pixelFormat.c_str());
    else if (OffersEntry(nodeMap, "PixelFormat", kPreferredPixelFormat))
        Quarn::SetNodeValue<Quarn::gcstring>(nodeMap, "PixelFormat", kPreferredPixelFormat);
    // Limits are read at the call, so height is fitted to the range that holds once width has been
    // written.
    Quarn::SetNodeValue<int64_t>(nodeMap, "Width", FitToFeature(nodeMap, "Width", settings.width));
    Quarn::SetNodeValue<int64_t>(nodeMap, "Height", FitToFeature(nodeMap, "Height", settings.height));
    std::printf("Image format: %lld x %lld %s\n",
                static_cast<long long>(Quarn::GetNodeValue<int64_t>(nodeMap, "Width")),
                static_cast<long long>(Quarn::GetNodeValue<int64_t>(nodeMap, "Height")),
                Quarn::GetNodeValue<Quarn::gcstring>(nodeMap, "PixelFormat").c_str());
}

// False covers both a user who opted out and a stream without the feature. Passed on as
// `requested`, the result lets PrintPacketResend explain why resend ended up off.
bool RequestPacketResend(Quarn::IDevice& camera, bool wanted)
{
    GenApi::CBooleanPtr resend = camera.GetTLStreamNodeMap()->GetNode(kPacketResend);
    if (!wanted || !resend.IsValid() || !GenApi::IsWritable(resend))
        return false;
    resend->SetValue(true);
    return true;
}

void PrintPacketResend(Quarn::IDevice& camera, bool requested)
{
    GenApi::CBooleanPtr resend = camera.GetTLStreamNodeMap()->GetNode(kPacketResend);
    if (!resend.IsValid() || !GenApi::IsReadable(resend))
        std::printf("Packet resend: not offered by the stream\n");
    else if (resend->GetValue())
        std::printf("Packet resend: on\n");
    else
        std::printf("Packet resend: off%s\n", requested ? ", not offered by the camera" : "");
}

std::string StreamCounts(Quarn::IDevice& camera)
{
    GenApi::INodeMap* streamMap = camera.GetTLStreamNodeMap();
    std::string counts;
    for (const StreamCounter& counter : kStreamCounters) {
        GenApi::CIntegerPtr count = streamMap->GetNode(counter.feature);
        // A count brings its own leading comma, so the text can follow other words directly, and
        // it is empty when no counter is readable.
        if (count.IsValid() && GenApi::IsReadable(count))
            counts += ", " + std::to_string(count->GetValue()) + " " + counter.what;
    }
    return counts;
}

std::string SaveAsRgbPng(Quarn::IImage* image, const std::string& path)
{
    // Holds the converted image until the PNG is written, since WritePng gets a pointer into it,
    // and releases it on the throw below too.
    FactoryImage rgb{Quarn::ImageFactory::Convert(image, Quarn::RGB8, Quarn::BayerAlgorithmAhd)};
    const size_t width = rgb.image->GetWidth();
    const size_t height = rgb.image->GetHeight();
    // Bytes from one row to the next: a 640-pixel row with 4 bytes of padding takes 640 * 3 + 4 =
    // 1924.
    const size_t stride = width * 3 + rgb.image->GetPaddingX();
    // Guards the narrowing casts to uint32_t and makes sure the buffer covers the rows the encoder
    // will read.
    if (width > UINT32_MAX || height > UINT32_MAX || rgb.image->GetSizeFilled() < stride * height)
        throw std::runtime_error("the converted image is not a whole RGB8 image");
    WritePng(path, {rgb.image->GetData(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), stride,
                    PngColour::Rgb});
    return std::filesystem::absolute(path).string();
}

std::string Describe(Quarn::IImage* image, GenApi::INodeMap* nodeMap)
{
    char line[200];
    // A longer line is cut to 199 characters and the terminator.
    std::snprintf(line, sizeof line, "frame %llu: %zu x %zu %s%s", static_cast<unsigned long long>(image->GetFrameId()),
                  image->GetWidth(), image->GetHeight(), PixelFormatName(nodeMap, image->GetPixelFormat()).c_str(),
                  image->IsIncomplete() ? ", incomplete" : "");
    return line;
}

} // namespace examples
