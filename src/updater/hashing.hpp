#pragma once
// Per-file hash jobs and the set that runs them all at once and hands their
// results back in the order the jobs finish. Opens and reads run on the
// blocking pool; the digest and the bookkeeping run on the awaiting task.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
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

class HashJobSet {
public:
    void add(HashJob job) { pending_.push_back(std::move(job)); }
    bool empty() const { return pending_.empty() && remaining_ == 0; }

    // The next finished job's entry or error text; nothing once all are delivered.
    // The first call starts every job.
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
