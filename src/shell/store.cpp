#include "shell/store.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>


namespace mirvak::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool safe_relative(std::string_view path) {
    // A NUL would cut the name short at the system call: another file than the one named.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    const fs::path p(path);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        return false;
    for (const auto& part : p) {
        if (part == ".." || part == ".")
            return false;
    }
    return p.has_filename();
}

}  // namespace

StoreRegistry::StoreRegistry(fs::path folder, ChangeFn on_change)
    : folder_(std::move(folder)), on_change_(std::move(on_change)) {}

Result<json, std::string> StoreRegistry::read_file(const std::string& path) const {
    const fs::path file = file_of(path);
    std::error_code ec;
    const fs::file_type type = fs::status(file, ec).type();
    if (type == fs::file_type::not_found) {
        return json::object();  // a new store
    }
    // A folder or a pipe under the name: reading one throws or waits for ever.
    if (type != fs::file_type::regular) {
        return fail(fmt::format("read store {}: not a regular file", file.string()));
    }
    std::ifstream in(file, std::ios::binary);
    bool read = static_cast<bool>(in);
    std::string text;
    try {
        if (read) {
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
    } catch (const std::ios_base::failure&) {
        read = false;  // the stream buffer throws on a failed read
    }
    if (!read) {
        return fail(fmt::format("read store {}: cannot read", file.string()));
    }
    json data = json::parse(text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        return fail(fmt::format("read store {}: not a JSON object", file.string()));
    }
    return data;
}

Result<void, std::string> StoreRegistry::write_file(const Store& store) const {
    return write_file_atomically(file_of(store.path), store.data.dump(2));
}

Result<std::uint64_t, std::string> StoreRegistry::load(std::string_view path) {
    if (auto rid = find(path)) {
        return *rid;
    }
    if (!safe_relative(path)) {
        return fail(fmt::format("invalid store path {}: a relative file name is expected", path));
    }
    auto data = read_file(std::string(path));
    if (!data.ok()) {
        return fail(std::move(data).error());
    }
    const std::uint64_t rid = next_rid_++;
    stores_.emplace(rid, Store{std::string(path), std::move(data).value()});
    return rid;
}

std::optional<std::uint64_t> StoreRegistry::find(std::string_view path) const {
    for (const auto& [rid, store] : stores_) {
        if (store.path == path)
            return rid;
    }
    return std::nullopt;
}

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

Result<json, std::string> StoreRegistry::entries(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    json out = json::array();
    for (const auto& [key, value] : (*s)->data.items())
        out.push_back(json::array({key, value}));
    return out;
}

Result<json, std::string> StoreRegistry::keys(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    json out = json::array();
    for (const auto& [key, value] : (*s)->data.items())
        out.push_back(key);
    return out;
}

Result<json, std::string> StoreRegistry::values(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    json out = json::array();
    for (const auto& [key, value] : (*s)->data.items())
        out.push_back(value);
    return out;
}

Result<std::size_t, std::string> StoreRegistry::length(std::uint64_t rid) const {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    return (*s)->data.size();
}

Result<json, std::string> StoreRegistry::get(std::uint64_t rid, const std::string& key) const {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    auto it = (*s)->data.find(key);
    return it == (*s)->data.end() ? json::array({nullptr, false}) : json::array({*it, true});
}

Result<bool, std::string> StoreRegistry::has(std::uint64_t rid, const std::string& key) const {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    return (*s)->data.contains(key);
}

Result<void, std::string> StoreRegistry::set(std::uint64_t rid, const std::string& key,
                                             json value) {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    Store& st = **s;
    json before = st.data;
    st.data[key] = value;
    if (auto written = write_file(st); !written.ok()) {
        st.data = std::move(before);  // memory and file stay alike
        return written;
    }
    on_change_(rid, key, true, value);
    return {};
}

Result<bool, std::string> StoreRegistry::remove(std::uint64_t rid, const std::string& key) {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    Store& st = **s;
    if (!st.data.contains(key)) {
        return false;
    }
    json before = st.data;
    st.data.erase(key);
    if (auto written = write_file(st); !written.ok()) {
        st.data = std::move(before);
        return fail(std::move(written).error());
    }
    on_change_(rid, key, false, nullptr);
    return true;
}

Result<void, std::string> StoreRegistry::clear(std::uint64_t rid) {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    Store& st = **s;
    json before = std::exchange(st.data, json::object());
    if (auto written = write_file(st); !written.ok()) {
        st.data = std::move(before);
        return written;
    }
    for (const auto& [key, value] : before.items())
        on_change_(rid, key, false, nullptr);
    return {};
}

Result<void, std::string> StoreRegistry::reload(std::uint64_t rid) {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    auto data = read_file((*s)->path);
    if (!data.ok())
        return fail(std::move(data).error());
    (*s)->data = std::move(data).value();
    return {};
}

Result<void, std::string> StoreRegistry::save(std::uint64_t rid) {
    auto s = store(rid);
    if (!s.ok())
        return fail(std::move(s).error());
    return write_file(**s);
}

}  // namespace mirvak::shell
