#pragma once
// The pages' key-value stores: one JSON object file per store path, opened
// once and shared by every window (the same path always gives the same
// resource id). Every change is written to disk at once, through a temporary
// file that replaces the old one, so a crash leaves either the old or the new
// file, never a torn or empty one. A file that cannot be used (not JSON, not
// an object, beyond the bounds, not a regular file) is renamed aside, kept,
// and the store starts empty: the program stays usable. Used on the main
// thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_json.hpp"
#include "core/result.hpp"

namespace mirvak::shell {

// Bounds of one store file; a change that would pass them is refused.
inline constexpr JsonLimits kStoreFileLimits{16 * 1024 * 1024, 128};

class StoreRegistry {
public:
    // Called for every set, delete and cleared key: resource id, key, whether
    // the key now exists, and its value (null when it does not).
    using ChangeFn =
        std::function<void(std::uint64_t, const std::string&, bool, const nlohmann::json&)>;

    StoreRegistry(std::filesystem::path folder, ChangeFn on_change);

    // Opens the store of this path (reading its file when there is one) or
    // returns the one already open.
    Result<std::uint64_t, std::string> load(std::string_view path);
    std::optional<std::uint64_t> find(std::string_view path) const;

    Result<nlohmann::json, std::string> entries(std::uint64_t rid) const;
    Result<nlohmann::json, std::string> keys(std::uint64_t rid) const;
    Result<nlohmann::json, std::string> values(std::uint64_t rid) const;
    Result<std::size_t, std::string> length(std::uint64_t rid) const;
    // [value, exists]
    Result<nlohmann::json, std::string> get(std::uint64_t rid, const std::string& key) const;
    Result<bool, std::string> has(std::uint64_t rid, const std::string& key) const;
    Result<void, std::string> set(std::uint64_t rid, const std::string& key, nlohmann::json value);
    // Whether the key was there.
    Result<bool, std::string> remove(std::uint64_t rid, const std::string& key);
    Result<void, std::string> clear(std::uint64_t rid);
    // Drops the memory copy and reads the file again.
    Result<void, std::string> reload(std::uint64_t rid);
    Result<void, std::string> save(std::uint64_t rid);

    // Store paths are the pages' UTF-8 text, whatever the system's code page.
    std::filesystem::path file_of(std::string_view path) const;

private:
    struct Store {
        std::string path;
        nlohmann::json data = nlohmann::json::object();
    };
    Result<Store*, std::string> store(std::uint64_t rid);
    Result<const Store*, std::string> store(std::uint64_t rid) const;
    // The file's object, an empty one when there is no file, or why it cannot be used.
    Result<nlohmann::json, std::string> read_file(const std::string& path) const;
    // read_file, with an unusable file renamed aside and an empty store in its place.
    nlohmann::json read_or_set_aside(const std::string& path) const;
    Result<void, std::string> write_file(const Store& store) const;

    std::filesystem::path folder_;
    ChangeFn on_change_;
    std::map<std::uint64_t, Store> stores_;
    std::uint64_t next_rid_ = 1;
};

// Writes bytes to the file so that readers and crashes see the old content or
// the new, never a mix: a temporary file beside it, flushed, renamed over it.
// Creates missing folders.
Result<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                std::string_view bytes);
// Removes the temporary files that writes of this file killed midway left.
void remove_leftover_temporaries(const std::filesystem::path& file);

}  // namespace mirvak::shell
