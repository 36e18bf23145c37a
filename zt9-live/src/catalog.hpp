// The firmware catalog "web/firmwares.json" of a checkout: the firmwares that --fw can name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::live {

inline constexpr std::string_view CATALOG_PATH = "web/firmwares.json";

struct CatalogEntry {
    std::string id, name, version;
    std::string package;  // "reference/firmwares/<id>.fwsc"
    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The usable entries of a catalog text, in file order: a JSON list of objects with text values
// "id", "name" and "version" (an entry with "byo": true is not offered). A text that is not such
// JSON is read by its layout: an entry at every `{ "id"`, values after `"key": "` up to the next
// double quote.
std::vector<CatalogEntry> catalog_entries(std::string_view text);

// The entries of "web/firmwares.json" in the current folder; none when it cannot be read.
std::vector<CatalogEntry> catalog();

// The --fw list line of an entry: the id in 14 columns, name, version, and a note when the
// package file is not there.
std::string catalog_line(const CatalogEntry& e);

}  // namespace zt9::live
