// quarn-feature-file: saves a camera's features to a feature file and loads
// them back with FeatureStream. Without --save or --load it shows both: it
// saves every feature, changes Width, loads the file and checks that Width
// has its saved value again.
//
//   quarn-feature-file                                   the round trip above
//   quarn-feature-file --save --file settings.txt        every streamable feature
//   quarn-feature-file --save --feature Width --feature Height --file roi.txt
//   quarn-feature-file --load --file settings.txt
#include <Quarn/Quarn.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CameraSession.h"
#include "support/CommandLine.h"

namespace {

enum class Mode { RoundTrip, Save, Load };

struct Settings {
    std::string camera;
    uint64_t discoveryMs = examples::kDefaultDiscoveryMs;
    Mode mode = Mode::RoundTrip;
    std::string file = "camera-features.txt";
    std::vector<std::string> features; // empty: every streamable feature
};

// Feature lines of a feature file: every line after the first, which marks the format.
size_t CountFeatureLines(const std::string& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error(file + " was not written");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += line.empty() ? 0 : 1;
    return lines == 0 ? 0 : lines - 1;
}

void Save(GenApi::INodeMap* nodeMap, const std::string& file, const std::vector<std::string>& features)
{
    Quarn::FeatureStream stream(nodeMap);
    for (const std::string& feature : features)
        stream << feature.c_str();
    stream.Write(file.c_str());
    const size_t saved = CountFeatureLines(file);
    std::printf("Saved %zu feature(s) to %s\n", saved, file.c_str());
    if (saved == 0)
        std::printf("The camera marks none of these features as streamable.\n");
}

void Load(GenApi::INodeMap* nodeMap, const std::string& file)
{
    Quarn::FeatureStream stream(nodeMap);
    stream.Read(file.c_str());
    std::printf("Loaded %s into the camera\n", file.c_str());
}

// Another width the camera accepts: one step narrower, or wider at the minimum.
int64_t OtherWidth(GenApi::INodeMap* nodeMap, int64_t width)
{
    const auto increment = Quarn::GetNodeInc<int64_t>(nodeMap, "Width");
    return width - increment >= Quarn::GetNodeMin<int64_t>(nodeMap, "Width") ? width - increment : width + increment;
}

int RoundTrip(GenApi::INodeMap* nodeMap, const std::string& file)
{
    const auto width = Quarn::GetNodeValue<int64_t>(nodeMap, "Width");
    Save(nodeMap, file, {});
    const int64_t changed = OtherWidth(nodeMap, width);
    Quarn::SetNodeValue<int64_t>(nodeMap, "Width", changed);
    std::printf("Width changed from %lld to %lld\n", static_cast<long long>(width), static_cast<long long>(changed));
    Load(nodeMap, file);
    const auto restored = Quarn::GetNodeValue<int64_t>(nodeMap, "Width");
    std::printf("Width after loading: %lld\n", static_cast<long long>(restored));
    if (restored != width) {
        std::fprintf(stderr, "quarn-feature-file: Width was not restored to %lld\n", static_cast<long long>(width));
        return 1;
    }
    return 0;
}

int Run(const Settings& settings)
{
    examples::CameraSession session;
    GenApi::INodeMap* nodeMap = session.Open(settings.camera, settings.discoveryMs).GetNodeMap();
    switch (settings.mode) {
    case Mode::Save:
        Save(nodeMap, settings.file, settings.features);
        return 0;
    case Mode::Load:
        Load(nodeMap, settings.file);
        return 0;
    case Mode::RoundTrip:
        break;
    }
    return RoundTrip(nodeMap, settings.file);
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    examples::CommandLine commandLine("quarn-feature-file",
                                      "Saves a camera's features to a file and loads them back. Without --save or "
                                      "--load: saves, changes Width, loads and checks Width.");
    commandLine.AddText("--camera", "ID", "serial number or IP address of the camera (default: the first found)",
                        settings.camera);
    commandLine.AddText("--file", "FILE", "the feature file (default camera-features.txt)", settings.file);
    commandLine.AddSwitch("--save", "only save the features to the file", [&] { settings.mode = Mode::Save; });
    commandLine.AddSwitch("--load", "only load the file into the camera", [&] { settings.mode = Mode::Load; });
    commandLine.Add("--feature", "NAME", "with --save: save this feature (repeatable; default: all)",
                    [&](const std::string& name) { settings.features.push_back(name); });
    commandLine.AddCount("--discovery", "MS", "how long to wait for cameras to answer (default 1000)",
                         settings.discoveryMs);
    int exitCode = 0;
    if (!commandLine.Parse(argc, argv, exitCode))
        return exitCode;
    return examples::RunExample("quarn-feature-file", [&] { return Run(settings); });
}
