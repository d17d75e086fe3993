// Builds the node map of each camera description of the corpus and reads every readable
// feature through an in-memory register space; the same work is done by Aravis on the same
// document in the same run, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"

#ifdef QUARN_BENCH_WITH_ARAVIS
#include <arv.h>
#endif

namespace {

namespace fs = std::filesystem;

const char* const kCorpus = "/work/shared/genicam-xml";

// A register space where every address reads as zero and writes are dropped.
class ZeroPort : public GenApi::IPort {
public:
    // Access modes of register nodes depend on their port, so a port that is always RW does not
    // hide a feature from the readable list.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t, int64_t length) override { std::memset(buffer, 0, static_cast<size_t>(length)); }
    void Write(const void*, int64_t, int64_t) override {}
};

// Filled once by Load before the benchmarks run, which then share it read-only through a pointer.
// Both layers are asked for the same feature names.
struct Document {
    std::string name;
    std::vector<char> bytes;      // as stored (plain or zipped)
    std::string xml;              // the description text
    std::vector<std::string> features; // value nodes our layer finds readable
};

// Binary mode keeps zipped descriptions byte for byte. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<char> ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The map is released through its IDestroy interface, not with delete. It must not be null, and it
// must not be used afterwards.
void Destroy(GenApi::INodeMap* map)
{
    dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
}

// Connects the port to every Port node of the map.
void ConnectAll(GenApi::INodeMap& map, GenApi::IPort& port)
{
    GenApi::NodeList_t nodes;
    map.GetNodes(nodes);
    for (GenApi::INode* node : nodes)
        if (node->GetPrincipalInterfaceType() == GenApi::intfIPort)
            map.Connect(&port, node->GetName());
}

Document Load(const fs::path& path)
{
    Document document;
    document.name = path.filename().string();
    document.bytes = ReadFile(path);
    // Automatic content detection lets the same call take plain and zipped descriptions.
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, document.bytes.data(), document.bytes.size());
    // Aravis is handed this text, and the MB counters are taken from its size, so a zipped file is
    // reported by its unpacked size.
    document.xml = factory.ToXml().str();
    GenApi::INodeMap* map = factory.CreateNodeMap();
    ZeroPort port;
    // Has to come before the access modes are asked for below, since register nodes without a
    // connected port are not accessible.
    ConnectAll(*map, port);
    GenApi::NodeList_t nodes;
    map->GetNodes(nodes);
    for (GenApi::INode* node : nodes) {
        // Enumeration entries, categories and ports carry no feature value to read, so they stay
        // out of the list.
        const auto type = node->GetPrincipalInterfaceType();
        if (type == GenApi::intfIEnumEntry || type == GenApi::intfICategory || type == GenApi::intfIPort)
            continue;
        // Only the access mode is checked here and no value is read, so a listed feature can still
        // throw when a benchmark reads it.
        if (GenApi::IsReadable(node->GetAccessMode()))
            document.features.push_back(node->GetName().str());
    }
    // The map refers to the port, so it is destroyed while the local port is still alive.
    Destroy(map);
    return document;
}

// One iteration takes the stored bytes through parsing, connecting, reading and destruction. For a
// zipped description this includes unpacking, whereas the Aravis benchmarks start from the
// unpacked text.
void QuarnBuildAndRead(benchmark::State& state, const Document* document)
{
    size_t values = 0;
    for (auto _ : state) {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, document->bytes.data(), document->bytes.size());
        GenApi::INodeMap* map = factory.CreateNodeMap();
        ZeroPort port;
        ConnectAll(*map, port);
        // Reset on each pass, so the counter shows the features read in one iteration, not a sum
        // over all of them.
        values = 0;
        for (const std::string& name : document->features) {
            try {
                GenApi::CValuePtr value(map->GetNode(name.c_str()));
                // The map is new in each iteration, so access is asked for again instead of
                // relying on what Load found.
                if (value.IsValid() && GenApi::IsReadable(value->GetNode()->GetAccessMode())) {
                    // Counted only after ToString returns: a feature that throws is skipped and
                    // the loop goes on with the next name.
                    benchmark::DoNotOptimize(value->ToString());
                    ++values;
                }
            } catch (const GenICam::GenericException&) {
            }
        }
        Destroy(map);
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["MB"] = static_cast<double>(document->xml.size()) / 1e6;
}

// No port is connected and nothing is read, so the gap to QuarnBuildAndRead is the cost of
// connecting and reading.
void QuarnBuildOnly(benchmark::State& state, const Document* document)
{
    for (auto _ : state) {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, document->bytes.data(), document->bytes.size());
        Destroy(factory.CreateNodeMap());
    }
}

#ifdef QUARN_BENCH_WITH_ARAVIS

// An Aravis device whose register space reads as zero, like ZeroPort.
struct ZeroDevice {
    // GObject needs the parent structure as the first member, so that a pointer to the object is
    // also a valid ArvDevice pointer. The class structure below follows the same rule.
    ArvDevice parent;
};
struct ZeroDeviceClass {
    ArvDeviceClass parent_class;
};
// Generates zero_device_get_type and declares zero_device_init and zero_device_class_init, so the
// two functions defined below must keep exactly these names.
G_DEFINE_TYPE(ZeroDevice, zero_device, ARV_TYPE_DEVICE)

gboolean ZeroRead(ArvDevice*, guint64, guint32 size, void* buffer, GError**)
{
    std::memset(buffer, 0, size);
    // TRUE with the GError left untouched reports success, here and in the other three callbacks.
    return TRUE;
}
gboolean ZeroWrite(ArvDevice*, guint64, guint32, void*, GError**)
{
    return TRUE;
}
gboolean ZeroReadRegister(ArvDevice*, guint64, guint32* value, GError**)
{
    *value = 0;
    return TRUE;
}
gboolean ZeroWriteRegister(ArvDevice*, guint64, guint32, GError**)
{
    return TRUE;
}

void zero_device_init(ZeroDevice*) {}
void zero_device_class_init(ZeroDeviceClass* klass)
{
    // Fills the virtual function table shared by all instances; each instance needs no setup of
    // its own, hence the empty init above.
    ArvDeviceClass* device = ARV_DEVICE_CLASS(klass);
    device->read_memory = ZeroRead;
    device->write_memory = ZeroWrite;
    device->read_register = ZeroReadRegister;
    device->write_register = ZeroWriteRegister;
}

void AravisBuildAndRead(benchmark::State& state, const Document* document)
{
    // Created once outside the loop, so the cost of the device is not measured; each iteration's
    // Arv tree uses the same one.
    ArvDevice* device = ARV_DEVICE(g_object_new(zero_device_get_type(), nullptr));
    size_t values = 0;
    for (auto _ : state) {
        ArvGc* gc = arv_gc_new(device, document->xml.data(), document->xml.size());
        values = 0;
        for (const std::string& name : document->features) {
            ArvGcNode* node = arv_gc_get_node(gc, name.c_str());
            // A name Aravis does not know, or knows as something other than a feature, is passed
            // over, so its values counter can be lower than ours.
            if (!node || !ARV_IS_GC_FEATURE_NODE(node))
                continue;
            // GLib requires an error pointer to be null before the call; afterwards a non-null one
            // marks the read as failed and has to be freed.
            GError* error = nullptr;
            const char* text = arv_gc_feature_node_get_value_as_string(ARV_GC_FEATURE_NODE(node), &error);
            benchmark::DoNotOptimize(text);
            if (error)
                g_clear_error(&error);
            else
                ++values;
        }
        g_object_unref(gc);
    }
    g_object_unref(device);
    state.counters["values"] = static_cast<double>(values);
    state.counters["MB"] = static_cast<double>(document->xml.size()) / 1e6;
}

void AravisBuildOnly(benchmark::State& state, const Document* document)
{
    ArvDevice* device = ARV_DEVICE(g_object_new(zero_device_get_type(), nullptr));
    // Releasing the tree is timed together with building it, as in QuarnBuildOnly.
    for (auto _ : state)
        g_object_unref(arv_gc_new(device, document->xml.data(), document->xml.size()));
    g_object_unref(device);
}

#endif

} // namespace

// Registers the benchmarks at run time, because their names and number depend on the files found
// in the corpus.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!fs::is_directory(kCorpus)) {
        std::cerr << "camera description corpus " << kCorpus << " is not present; nothing to measure\n";
        // A missing corpus counts as success, so a run on a machine without it does not fail.
        return 0;
    }
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(kCorpus))
        if (entry.path().extension() == ".xml" || entry.path().extension() == ".zip")
            paths.push_back(entry.path());
    // Largest description first: it is the headline figure.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        // Compares sizes as stored, so a zipped description is ranked by its compressed size.
        return fs::file_size(a) > fs::file_size(b);
    });
    // The benchmarks keep pointers to the elements, so the vector must be complete before the
    // first registration: a later push_back could move the documents and leave those pointers
    // dangling.
    static std::vector<Document> documents;
    for (const fs::path& path : paths)
        documents.push_back(Load(path));
    for (const Document& document : documents) {
        // Both layers are registered one after the other for each document, which puts their
        // results side by side.
        benchmark::RegisterBenchmark(("BuildAndRead/Quarn/" + document.name).c_str(), QuarnBuildAndRead, &document)
            ->Unit(benchmark::kMillisecond);
#ifdef QUARN_BENCH_WITH_ARAVIS
        benchmark::RegisterBenchmark(("BuildAndRead/Aravis/" + document.name).c_str(), AravisBuildAndRead, &document)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark(("BuildOnly/Quarn/" + document.name).c_str(), QuarnBuildOnly, &document)
            ->Unit(benchmark::kMillisecond);
#ifdef QUARN_BENCH_WITH_ARAVIS
        benchmark::RegisterBenchmark(("BuildOnly/Aravis/" + document.name).c_str(), AravisBuildOnly, &document)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
