/*
 * Reads the firmware catalog into entries and formats them for listing. The text is first parsed
 * as a JSON array; if that fails, a plain text search picks the entries out by their layout. Both
 * ways skip entries marked "byo" and those lacking an id, name or version, and build the package
 * path from the id.
 */
#include "catalog.hpp"

#include "text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace zt9::live {

namespace {

CatalogEntry entry_of(std::string id, std::string name, std::string version) {
    // Must be built before id is moved from in the next line. The id "abc" gives
    // "reference/firmwares/abc.fwsc".
    std::string package = "reference/firmwares/" + id + ".fwsc";
    return CatalogEntry{std::move(id), std::move(name), std::move(version), std::move(package)};
}

// The value after `"key": "` up to the next double quote.
std::optional<std::string> layout_value(std::string_view entry, std::string_view key) {
    // Matches exactly one space after the colon, and the value is taken as it stands, without
    // decoding escapes.
    std::string pattern = "\"" + std::string(key) + "\": \"";
    size_t at = entry.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = entry.substr(at + pattern.size());
    size_t end = rest.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
}

std::vector<CatalogEntry> by_layout(std::string_view text) {
    static constexpr std::string_view START = "{ \"id\"";
    std::vector<CatalogEntry> out;
    size_t at = text.find(START);
    while (at != std::string_view::npos) {
        size_t next = text.find(START, at + 1);
        // An entry runs from its opening mark to the next one, or to the end of the text, so a key
        // missing here isn't picked up from the following entry.
        std::string_view entry = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        // Advanced before the skip below; otherwise a skipped entry would be read again without
        // end.
        at = next;
        if (entry.find("\"byo\": true") != std::string_view::npos) continue;
        auto id = layout_value(entry, "id");
        auto name = layout_value(entry, "name");
        auto version = layout_value(entry, "version");
        if (id && name && version) out.push_back(entry_of(*id, *name, *version));
    }
    return out;
}

std::optional<std::vector<CatalogEntry>> by_json(std::string_view text) {
    // The false argument turns parse exceptions off: bad text gives a discarded value, which leads
    // to the layout search.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    std::vector<CatalogEntry> out;
    for (const auto& e : j) {
        if (!e.is_object()) continue;
        auto byo = e.find("byo");
        if (byo != e.end() && byo->is_boolean() && byo->get<bool>()) continue;
        auto text_of = [&](const char* key) -> std::optional<std::string> {
            auto v = e.find(key);
            if (v == e.end() || !v->is_string()) return std::nullopt;
            return v->get<std::string>();
        };
        auto id = text_of("id"), name = text_of("name"), version = text_of("version");
        if (id && name && version) out.push_back(entry_of(*id, *name, *version));
    }
    return out;
}

}  // namespace

std::vector<CatalogEntry> catalog_entries(std::string_view text) {
    // An empty but valid array counts as a result, so it doesn't trigger the layout search.
    if (auto j = by_json(text)) return *j;
    return by_layout(text);
}

std::vector<CatalogEntry> catalog() {
    auto bytes = emu::read_file(std::string(CATALOG_PATH));
    // An unreadable catalog gives an empty list, with no error for the caller.
    if (!bytes) return {};
    return catalog_entries(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string catalog_line(const CatalogEntry& e) {
    struct stat st;
    // The path is relative, so the answer depends on the working directory.
    bool present = ::stat(e.package.c_str(), &st) == 0;
    return fmt::format("{:<14} {} {}{}", e.id, e.name, e.version,
                       present ? "" : "  (missing: node tools/fetch_firmwares.mjs)");
}

}  // namespace zt9::live
