/*
 * Runs one update from the manifest to the replaced executable. It resolves the service's address,
 * posts the scrambled manifest, reads the file list from the answer, adds up the declared sizes,
 * downloads the files and finally lets replace_and_restart decide between Done and Restarting. The
 * steps run strictly in sequence, and the first failure ends the run with its text.
 */
#include "updater/update.hpp"

#include <fmt/format.h>

#include "updater/download.hpp"
#include "updater/exchange.hpp"
#include "updater/file_list.hpp"

namespace mirvak::updater {

namespace asio = boost::asio;

asio::awaitable<Result<Finish, std::string>> run_update(AppHandle& app,
                                                        const nlohmann::json& manifest,
                                                        const ExecutablePath& executable_path) {
    // Read once and used throughout, so a change to the environment cannot mix two configurations
    // within one run.
    const Settings current = settings();
    platform::HttpsClient client(https_options(current));

    auto base_domain = co_await get_base_domain(current);
    if (!base_domain) {
        co_return fail("Failed to get base domain: " + base_domain.error());
    }
    const std::string url = service_url(current, *base_domain, "/bundles/update");

    // Asked for before the manifest is posted, so a failure here costs no request to the update
    // service.
    auto executable = executable_path();
    if (!executable) {
        co_return fail("Failed to get current exe path: " + executable.error());
    }

    std::string plaintext;
    // dump throws on a string that is not valid UTF-8; the exception becomes an ordinary failure
    // here.
    try {
        plaintext = manifest.dump();
    } catch (const nlohmann::json::exception& e) {
        co_return fail("Failed to serialize manifest: " + json_reader_message(e));
    }
    auto response = co_await post_scrambled(client, url, plaintext, current.key_hex);
    if (!response) {
        co_return fail(std::move(response).error());
    }
    // The status is not looked at: an envelope counts whatever it came with.
    auto text = co_await read_body_text(**response);
    if (!text) {
        co_return fail("Failed to get response text: " + text.error());
    }
    // The text has been read out by now, so the response is let go before the same client sends
    // the requests below.
    response->reset();

    auto listed = parse_file_list(*text, current.key_hex);
    if (!listed) {
        co_return fail(std::move(listed).error());
    }
    const nlohmann::json& list = *listed;

    // The size pass: a GET per file, its declared length counted, its body left unread.
    std::uint64_t total = 0;
    for (const nlohmann::json& element : list) {
        const auto file_url = string_member(element, "url");
        if (!file_url) {
            // An entry without a url adds nothing to the total and does not fail the run.
            continue;
        }
        platform::HttpsRequest probe;
        probe.url = *file_url;
        auto head = co_await client.send(probe);
        if (!head) {
            co_return fail(fmt::format("Failed to HEAD {}: {}", *file_url, head.error()));
        }
        // A response that declares no length counts as zero, so the total can be lower than what
        // is really downloaded.
        total += (*head)->head().content_length().value_or(0);
    }

    auto pending = co_await download_files(client, list, total, *executable, app);
    if (!pending) {
        co_return fail(std::move(pending).error());
    }
    // Called directly, not awaited. If no new executable was among the downloads, pending is empty
    // and the result is Done.
    co_return replace_and_restart(*pending, *executable, app);
}

}  // namespace mirvak::updater
