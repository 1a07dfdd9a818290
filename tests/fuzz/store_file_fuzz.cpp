// A page store's file as the program finds it on disk, and the store path a page
// names. Input: the path, a line end, then the bytes of "settings.json"; the
// folder also holds a subfolder "folder".

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.hpp"
#include "shell/store.hpp"

namespace {

namespace fs = std::filesystem;
using mirvak::shell::StoreRegistry;

// A folder of this process's own, removed at the end.
class Folder {
public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/store-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void empty() const {
        for (const auto& entry : fs::directory_iterator(path_)) {
            fs::remove_all(entry.path());
        }
    }

private:
    fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const auto [path, bytes] = mirvak::fuzz::split_first_line(mirvak::fuzz::as_text(data, size));
    std::ofstream(folder.path() / "settings.json", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::create_directory(folder.path() / "folder");  // a name that is no file

    StoreRegistry stores(folder.path(), [](auto&&...) {});
    const auto rid = stores.load(path);
    if (rid) {
        auto entries = stores.entries(*rid);
        MIRVAK_FUZZ_CHECK(entries.ok());
        // A write may fail (a store below "settings.json", which is a file); one
        // that succeeds reads back the same, and lands inside the store folder.
        if (stores.set(*rid, "fuzz", *entries).ok()) {
            auto written = stores.entries(*rid);
            MIRVAK_FUZZ_CHECK(stores.reload(*rid).ok());
            MIRVAK_FUZZ_CHECK(stores.entries(*rid).value() == written.value());
            const auto file = stores.file_of(path).lexically_normal();
            const auto inside = file.lexically_relative(folder.path());
            MIRVAK_FUZZ_CHECK(!inside.empty() && *inside.begin() != "..");
            MIRVAK_FUZZ_CHECK(fs::is_regular_file(file));
        }
    }
    folder.empty();
    return 0;
}
