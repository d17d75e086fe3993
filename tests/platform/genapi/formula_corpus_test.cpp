/*
 * Runs Formula over the XML camera descriptions found in one folder, whether loose or packed in
 * zip archives. ReadCorpus loads the documents into memory in a stable order, CollectFormulas
 * pulls out each formula with the names it may use, and the test compiles each one and evaluates
 * it with a fixed set of samples. FormulaError messages are gathered with their origin and
 * reported at the end, so one bad formula does not hide the others. A missing folder skips the
 * test, while a folder that yields no parsed formula fails it.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/genapi/formula/Formula.h"

namespace genapi_formula {
namespace {

namespace fs = std::filesystem;

struct Document {
    std::string name;
    std::string xml;
};

// Drops a namespace prefix, so "x:Converter" compares equal to "Converter". The returned view
// points into the node's own name and must not outlive the loaded document.
std::string_view LocalName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An archive that cannot be opened gives an empty list, and an entry that cannot be queried or
// opened is skipped.
std::vector<Document> ReadZip(const fs::path& path) {
    std::vector<Document> documents;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return documents;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t k = 0; k < entries; ++k) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(k), 0, &stat) != 0) continue;
        const std::string name = stat.name;
        // macOS puts side files with the same endings under __MACOSX, and those hold no XML.
        if (!name.ends_with(".xml") || name.find("__MACOSX") != std::string::npos) continue;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(k), 0);
        if (file == nullptr) continue;
        std::string xml(stat.size, '\0');
        const zip_int64_t read = zip_fread(file, xml.data(), stat.size);
        zip_fclose(file);
        // zip_fread returns -1 on failure, which would turn into a huge size if cast directly; a
        // failed read becomes an empty document instead.
        xml.resize(read > 0 ? static_cast<size_t>(read) : 0);
        documents.push_back({path.filename().string() + "/" + name, std::move(xml)});
    }
    zip_close(archive);
    return documents;
}

std::vector<Document> ReadCorpus(const fs::path& folder) {
    std::vector<Document> documents;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    // directory_iterator has no specified order, so sorting keeps failure lists comparable between
    // runs.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        if (path.extension() == ".zip") {
            for (Document& d : ReadZip(path)) documents.push_back(std::move(d));
        } else if (path.extension() == ".xml") {
            std::string xml;
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                char buffer[65536];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) xml.append(buffer, n);
                std::fclose(f);
            }
            documents.push_back({path.filename().string(), std::move(xml)});
        }
    }
    return documents;
}

// A formula of a SwissKnife or Converter node with the names it may use.
struct CorpusFormula {
    std::string where;
    std::string text;
    std::vector<std::string> names;
    bool integer;
};

std::vector<CorpusFormula> CollectFormulas(const Document& document) {
    std::vector<CorpusFormula> formulas;
    pugi::xml_document xml;
    if (!xml.load_buffer(document.xml.data(), document.xml.size())) return formulas;
    // Visits all elements and filters by local name, because a plain XPath name test would miss
    // prefixed ones.
    for (const pugi::xpath_node& hit : xml.select_nodes("//*")) {
        const pugi::xml_node node = hit.node();
        const std::string_view type = LocalName(node);
        const bool converter = type == "Converter" || type == "IntConverter";
        if (!converter && type != "SwissKnife" && type != "IntSwissKnife") continue;
        const bool integer = type.starts_with("Int");

        // Names are gathered in a separate pass, since a formula may stand before the variables it
        // uses. All formulas of the node share the list.
        std::vector<std::string> names;
        // Converter formulas use TO and FROM without any child element declaring them.
        if (converter) names = {"TO", "FROM"};
        for (const pugi::xml_node& child : node.children()) {
            const std::string_view kind = LocalName(child);
            if (kind == "pVariable" || kind == "Constant" || kind == "Expression") {
                names.emplace_back(child.attribute("Name").value());
            }
        }
        for (const pugi::xml_node& child : node.children()) {
            const std::string_view kind = LocalName(child);
            if (kind == "Formula" || kind == "FormulaTo" || kind == "FormulaFrom" ||
                kind == "Expression") {
                formulas.push_back({document.name + ": " + node.attribute("Name").value() + "/" +
                                        std::string(kind),
                                    child.text().get(), names, integer});
            }
        }
    }
    return formulas;
}

fs::path CorpusFolder() { return fs::path(QUARN_GENICAM_XML_DIR); }

// Every formula of the real camera descriptions parses with its declared names, and
// evaluates without a fault for ordinary and extreme variable values.
TEST(FormulaCorpus, EveryRealFormulaParsesAndEvaluates) {
    const fs::path folder = CorpusFolder();
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "camera descriptions not found at " << folder;
    }
    const Number samples[] = {
        Number::Int(0), Number::Int(1), Number::Int(-1), Number::Int(3), Number::Int(0xFFFFFFFF),
        Number::Int(std::numeric_limits<int64_t>::min()), Number::Int(std::numeric_limits<int64_t>::max()),
        Number::Float(2.5), Number::Float(-1e-9), Number::Float(std::numeric_limits<double>::quiet_NaN()),
    };
    size_t parsed = 0;
    std::vector<std::string> failures;
    for (const Document& document : ReadCorpus(folder)) {
        for (const CorpusFormula& f : CollectFormulas(document)) {
            try {
                const Formula formula(f.text, f.names);
                // Reached only if the constructor did not throw, so a formula that fails later in
                // Evaluate still counts as parsed.
                ++parsed;
                for (const Number& sample : samples) {
                    // Each variable gets the same sample, so a divisor such as A-B becomes zero
                    // for the integer samples.
                    const auto value = [&](size_t) { return sample; };
                    formula.Evaluate(value, f.integer);
                    // The opposite mode runs too, which checks that neither kind of arithmetic
                    // throws on this text; the results are not compared.
                    formula.Evaluate(value, !f.integer);
                }
            } catch (const FormulaError& error) {
                failures.push_back(f.where + ": " + error.what());
            }
        }
    }
    RecordProperty("formulas", static_cast<int>(parsed));
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(parsed, 0u) << "no SwissKnife or Converter formula found in " << folder;
}

} // namespace
} // namespace genapi_formula
