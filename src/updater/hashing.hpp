#pragma once
// Per-file hash jobs and the set that runs them and hands their results back in
// the order the jobs finish. A bounded number of files is in flight at once, so
// neither memory nor open files grow with the size of the folder. Each file is
// opened, read and digested in one job on the blocking pool; the entries and
// console lines are made on the awaiting task.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "updater/manifest.hpp"

namespace mirvak::updater {

inline constexpr std::size_t kHashBufferSize = 262'144;

// The SHA-256 of a file's content as 64 lowercase hex digits, or the I/O error text.
boost::asio::awaitable<Result<std::string, std::string>> compute_checksum(
    const std::filesystem::path& file);

// The file's path relative to the program folder (the whole path when it is not
// below it); empty when it is not valid Unicode.
std::string local_path_text(const std::filesystem::path& file,
                            const std::filesystem::path& program_dir);

// An inert job: nothing is opened or timed until the set runs it.
struct HashJob {
    std::filesystem::path file;
    std::filesystem::path program_dir;
};
HashJob hash_file(std::filesystem::path file, std::filesystem::path program_dir);

// How many files a set hashes at the same time: enough to keep every core busy.
std::size_t hash_lanes();

// A file that is gone by the time its job runs has left the folder and gets no
// entry. Any other failure to open or read a file is an error of the set: a
// manifest without that file would describe the folder wrongly.
class HashJobSet {
public:
    void add(HashJob job) { pending_.push_back(std::move(job)); }
    bool empty() const { return pending_.empty() && remaining_ == 0; }

    // The next finished job's entry, or the text that fails the whole set;
    // nothing once all are delivered. The first call starts the jobs.
    boost::asio::awaitable<std::optional<Result<FileEntry, std::string>>> next();

    HashJobSet();
    ~HashJobSet();
    HashJobSet(const HashJobSet&) = delete;
    HashJobSet& operator=(const HashJobSet&) = delete;

    struct Running;

private:
    std::vector<HashJob> pending_;
    std::size_t remaining_ = 0;
    std::shared_ptr<Running> running_;
};

}  // namespace mirvak::updater
