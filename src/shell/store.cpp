/*
 * Keeps open stores as JSON objects in memory and mirrors them to files under one folder. load
 * checks the path, reads the file or starts empty, and hands out a number; the calls that read or
 * change a store look it up by that number and fail when it is not open. set, remove and clear
 * change memory first and then write the whole file. If the write fails they put the old data
 * back; if it succeeds they report the change through on_change_.
 */
#include "shell/store.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "core/log.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace mirvak::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "mirvak_vpn_lib::shell::store";

// Judges the path by its text alone, before any file is touched: "a.json" and "sub/a.json" pass,
// while "", "../a.json", "sub/./a.json" and "sub/" do not.
bool safe_relative(std::string_view path) {
    // A NUL would cut the name short at the system call: another file than the one named.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return false;
    }
    const fs::path p = platform::path_from_text(path);
    // Three tests, because on Windows "C:a" has a root name and "\a" a root directory, yet neither
    // is absolute. Joined to folder_ in file_of, a rooted path can replace all or part of it.
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) {
        return false;
    }
    for (const auto& part : p) {
        if (part == ".." || part == ".") {
            return false;
        }
    }
    // A trailing separator, as in "sub/", leaves an empty last part and so no file name to open.
    return p.has_filename();
}

}  // namespace

// Touches no file. on_change must hold a callable: it is called without a check, and an empty
// std::function would throw after the change was already written.
StoreRegistry::StoreRegistry(fs::path folder, ChangeFn on_change)
    : folder_(std::move(folder)), on_change_(std::move(on_change)) {}

// Only joins; load has run safe_relative on a path before a store carries it here.
fs::path StoreRegistry::file_of(std::string_view path) const {
    return folder_ / platform::path_from_text(path);
}

Result<json, std::string> StoreRegistry::read_file(const std::string& path) const {
    const fs::path file = file_of(path);
    std::error_code ec;
    // Follows links, so a link to a regular file counts as one. When the look itself fails the
    // type is none, which is refused below instead of passing for a new store.
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return json::object();  // a new store
    }
    // A folder or a pipe under the name: reading one throws or waits for ever.
    if (status.type() != fs::file_type::regular) {
        return fail(std::string("not a regular file"));
    }
    // Opened as a regular file only: a pipe swapped in after the look above
    // must not hold the program.
    auto in = platform::File::open_regular(file);
    if (!in) {
        return fail(std::string("cannot read"));
    }
    auto size = in->size();
    if (!size) {
        return fail(std::string("cannot read"));
    }
    // Refuses a large file before reading any of it. A file of exactly the limit, 16 * 1024 * 1024
    // bytes, still passes.
    if (*size > kStoreFileLimits.max_bytes) {
        return fail(fmt::format("larger than {} bytes", kStoreFileLimits.max_bytes));
    }
    std::string text;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        auto n = in->read(buffer);
        if (!n) {
            return fail(std::string("cannot read"));
        }
        if (*n == 0) {
            break;
        }
        // Only the first *n bytes are from this read; after a short read the rest of the buffer is
        // left from an earlier one.
        text.append(buffer, 0, *n);
        // It may have grown since its size was taken.
        if (text.size() > kStoreFileLimits.max_bytes) {
            return fail(fmt::format("larger than {} bytes", kStoreFileLimits.max_bytes));
        }
    }
    auto data = parse_bounded_json(text, "the file", kStoreFileLimits);
    if (!data.ok()) {
        return fail(std::move(data).error());
    }
    if (!data->is_object()) {
        return fail(std::string("not a JSON object"));
    }
    return std::move(data).value();
}

json StoreRegistry::read_or_set_aside(const std::string& path) const {
    const fs::path file = file_of(path);
    // Single instance: no other writer runs, so these are from a killed one.
    remove_leftover_temporaries(file);
    auto data = read_file(path);
    if (data.ok()) {
        return std::move(data).value();
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The time has whole seconds, so a second bad file of the same name within one second gets the
    // same stem; the loop below then tries "-1", "-2" and so on.
    const std::string stem = fmt::format("{}.corrupt-{:%Y%m%dT%H%M%SZ}",
                                         platform::path_text_lossy(file.filename()), now);
    fs::path aside = file.parent_path() / platform::path_from_text(stem);
    std::error_code ec;
    // A name that cannot even be looked at (too long, say) ends the search; the rename
    // below then fails and says why, instead of this loop running for ever.
    for (int n = 1; n <= 1000; ++n) {
        // Does not follow links, so a link whose target is gone still counts as a taken name.
        const auto type = fs::symlink_status(aside, ec).type();
        if (type == fs::file_type::not_found || ec) {
            break;
        }
        aside = file.parent_path() / platform::path_from_text(fmt::format("{}-{}", stem, n));
    }
    fs::rename(file, aside, ec);
    // A failed move changes only the warning; the caller gets an empty store either way.
    if (ec) {
        log::warn(kTarget, "store {}: {}; starting empty, and it could not be moved aside: {}",
                  platform::path_text_lossy(file), data.error(), ec.message());
    } else {
        log::warn(kTarget, "store {}: {}; moved aside to {}, starting empty",
                  platform::path_text_lossy(file), data.error(), platform::path_text_lossy(aside));
    }
    return json::object();
}

Result<void, std::string> StoreRegistry::write_file(const Store& store) const {
    // The bound applies to the indented text, which is longer than a compact file with the same
    // data: {"a":1} has 7 bytes, but dump(2) makes 12 of it.
    const std::string text = store.data.dump(2);
    // What is written must load again at the next start.
    if (text.size() > kStoreFileLimits.max_bytes) {
        return fail(fmt::format("store {} would be larger than {} bytes", store.path,
                                kStoreFileLimits.max_bytes));
    }
    // A value sits one level inside the store's object, so one that is 128 levels deep by itself
    // makes 129 here and is refused.
    if (json_depth(text, kStoreFileLimits.max_depth) > kStoreFileLimits.max_depth) {
        return fail(fmt::format("store {} would be nested deeper than {} levels", store.path,
                                kStoreFileLimits.max_depth));
    }
    return write_file_atomically(file_of(store.path), text);
}

Result<std::uint64_t, std::string> StoreRegistry::load(std::string_view path) {
    // A repeated load does not look at the disk; what changed in the file meanwhile shows only
    // after reload.
    if (auto rid = find(path)) {
        return *rid;
    }
    if (!safe_relative(path)) {
        return fail(fmt::format("invalid store path {}: a relative file name is expected", path));
    }
    // Taken only once the path has passed, and never given out again. Counting starts at 1, so 0
    // names no store.
    const std::uint64_t rid = next_rid_++;
    stores_.emplace(rid, Store{std::string(path), read_or_set_aside(std::string(path))});
    return rid;
}

// A linear scan, since the map is keyed by number and not by path.
std::optional<std::uint64_t> StoreRegistry::find(std::string_view path) const {
    for (const auto& [rid, store] : stores_) {
        if (store.path == path) {
            return rid;
        }
    }
    return std::nullopt;
}

// The pointer stays good while other stores are opened: std::map does not move its elements on
// insertion, and nothing here erases one.
Result<StoreRegistry::Store*, std::string> StoreRegistry::store(std::uint64_t rid) {
    auto it = stores_.find(rid);
    if (it == stores_.end()) {
        return fail(fmt::format("store resource {} is not open", rid));
    }
    return &it->second;
}

Result<const StoreRegistry::Store*, std::string> StoreRegistry::store(std::uint64_t rid) const {
    auto it = stores_.find(rid);
    if (it == stores_.end()) {
        return fail(fmt::format("store resource {} is not open", rid));
    }
    return &it->second;
}

// nlohmann::json holds its keys sorted, so between two changes entries, keys and values list the
// members in the same order and can be matched by index.
Result<json, std::string> StoreRegistry::entries(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    json out = json::array();
    for (const auto& [key, value] : (*s)->data.items()) {
        out.push_back(json::array({key, value}));
    }
    return out;
}

Result<json, std::string> StoreRegistry::keys(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    json out = json::array();
    for (const auto& [key, value] : (*s)->data.items()) {
        out.push_back(key);
    }
    return out;
}

Result<json, std::string> StoreRegistry::values(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    json out = json::array();
    for (const auto& [key, value] : (*s)->data.items()) {
        out.push_back(value);
    }
    return out;
}

Result<std::size_t, std::string> StoreRegistry::length(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    return (*s)->data.size();
}

Result<json, std::string> StoreRegistry::get(std::uint64_t rid, const std::string& key) const {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    auto it = (*s)->data.find(key);
    // The flag tells a stored null, [null,true], from a missing key, [null,false].
    return it == (*s)->data.end() ? json::array({nullptr, false}) : json::array({*it, true});
}

Result<bool, std::string> StoreRegistry::has(std::uint64_t rid, const std::string& key) const {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    return (*s)->data.contains(key);
}

Result<void, std::string> StoreRegistry::set(std::uint64_t rid, const std::string& key,
                                             json value) {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    Store& st = **s;
    // A copy of the whole object, so that one assignment undoes both a new key and a replaced
    // value.
    json before = st.data;
    st.data[key] = value;
    if (auto written = write_file(st); !written.ok()) {
        st.data = std::move(before);  // memory and file stay alike
        return written;
    }
    // Comes after the write, so listeners do not hear of a change that was rolled back.
    on_change_(rid, key, true, value);
    return {};
}

Result<bool, std::string> StoreRegistry::remove(std::uint64_t rid, const std::string& key) {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    Store& st = **s;
    // A missing key is no error: it returns false with no write and no callback.
    if (!st.data.contains(key)) {
        return false;
    }
    json before = st.data;
    st.data.erase(key);
    if (auto written = write_file(st); !written.ok()) {
        st.data = std::move(before);
        // Wrapped anew because write_file's result carries no value while this method's carries a
        // bool.
        return fail(std::move(written).error());
    }
    on_change_(rid, key, false, nullptr);
    return true;
}

Result<void, std::string> StoreRegistry::clear(std::uint64_t rid) {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    Store& st = **s;
    // Moves the old object out without copying it. It serves twice: to restore the data on
    // failure, and to name the cleared keys on success.
    json before = std::exchange(st.data, json::object());
    if (auto written = write_file(st); !written.ok()) {
        st.data = std::move(before);
        return written;
    }
    // The store is already empty in memory and on disk at the first call. Clearing an empty store
    // still writes the file but calls nothing.
    for (const auto& [key, value] : before.items()) {
        on_change_(rid, key, false, nullptr);
    }
    return {};
}

// The number stays valid, and on_change_ is not called for what differs. A file that is gone or
// unusable leaves the store empty.
Result<void, std::string> StoreRegistry::reload(std::uint64_t rid) {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    (*s)->data = read_or_set_aside((*s)->path);
    return {};
}

// The changing calls have written their data already; this writes the same data again, for
// instance after the file was deleted from outside.
Result<void, std::string> StoreRegistry::save(std::uint64_t rid) {
    auto s = store(rid);
    if (!s.ok()) {
        return fail(std::move(s).error());
    }
    return write_file(**s);
}

}  // namespace mirvak::shell
