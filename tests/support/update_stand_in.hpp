#pragma once
// The update service stand-in (tools/update-stand-in) as a test fixture: a real
// HTTPS server on 127.0.0.1 with a throw-away CA, reached through *.localhost
// names, and the updater's settings pointed at it through the environment.
//
// Linux tests start a stand-in of their own. The Windows test program runs
// under Wine and cannot start Linux programs: scripts/test.d/80-windows.sh
// makes the keys, signs the fixture programs and starts the stand-ins, and
// names their folders in the environment (Linux paths, reached through Z:).

#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/https_client.hpp"
#include "support/scratch_dir.hpp"
#include "support/tasks.hpp"

namespace mirvak::testing {

// The head of a GET whose body was read whole, or the client's text for why
// there is none.
inline Result<platform::HttpsHead, std::string> fetch(const platform::HttpsOptions& options,
                                                      const std::string& url) {
    auto task =
        [](platform::HttpsOptions o,
           std::string u) -> boost::asio::awaitable<Result<platform::HttpsHead, std::string>> {
        platform::HttpsClient client(o);
        platform::HttpsRequest request;
        request.url = u;
        auto response = co_await client.send(request);
        if (!response) {
            co_return fail(std::move(response).error());
        }
        auto body = co_await (*response)->read_all();
        if (!body) {
            co_return fail(std::move(body).error());
        }
        co_return (*response)->head();
    };
    return run_task(task(options, url));
}

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

#ifdef _WIN32
// A folder the test script names by its Linux path, as this program sees it.
inline std::filesystem::path script_folder(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        throw std::runtime_error(std::string(variable) + " is not set: run 80-windows.sh");
    }
    std::string path = std::string("Z:") + value;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}
#endif

// Test keys and certificates, made once per test program.
struct TestPki {
    std::filesystem::path dir;
    std::string key_hex;

    static const TestPki& get() {
        static TestPki pki = make();
        return pki;
    }

private:
#ifdef _WIN32
    static TestPki make() {
        TestPki pki;
        pki.dir = script_folder("MIRVAK_TEST_PKI");
        pki.key_hex = read_file(pki.dir / "key.hex").substr(0, 64);
        return pki;
    }
#else
    static TestPki make() {
        static ScratchDir folder;
        TestPki pki;
        pki.dir = folder.path();
        const std::string script =
            std::string(MIRVAK_TEST_SOURCE_DIR) + "/tools/update-stand-in/make-test-pki.sh";
        if (std::system((shell_quote(script) + " " + shell_quote(pki.dir.string())).c_str()) != 0) {
            throw std::runtime_error("could not make the test PKI");
        }
        FILE* rand = ::popen("openssl rand -hex 32", "r");
        char buffer[80] = {};
        if (rand == nullptr || std::fgets(buffer, sizeof buffer, rand) == nullptr) {
            throw std::runtime_error("could not make a test key");
        }
        ::pclose(rand);
        pki.key_hex = std::string(buffer, 64);
        return pki;
    }
#endif
};

#ifndef _WIN32

// Appends the program's signature block to a file with one of the test signers
// ("signer.key" or "other-signer.key").
inline void sign_file(const std::filesystem::path& file, const char* signer = "signer.key") {
    const std::string command = shell_quote(std::string(MIRVAK_TEST_SOURCE_DIR) +
                                            "/tools/sign-executable/sign-executable.sh") +
                                " " + shell_quote((TestPki::get().dir / signer).string()) + " " +
                                shell_quote(file.string());
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("signing failed");
    }
}

#endif

#ifdef _WIN32
// The stand-in that the test script started; each fixture starts it afresh
// with the default behaviour and an empty request log.
class UpdateStandIn {
public:
    explicit UpdateStandIn(const char* variable = "MIRVAK_TEST_STAND_IN")
        : dir_(script_folder(variable)) {
        behaviour_ = dir_ / "behaviour.json";
        log_ = dir_ / "requests.jsonl";
        set_behaviour(nlohmann::json::object());
        write_file(log_, "");
        port_ = std::stoi(read_file(dir_ / "port"));
        set_env("MIRVAK_UPDATE_KEY", TestPki::get().key_hex);
        set_env("MIRVAK_UPDATE_CONF_HOST", "storage.localhost:" + std::to_string(port_));
        set_env("MIRVAK_UPDATE_SERVICE_LABEL", "updates");
    }
#else
class UpdateStandIn {
public:
    UpdateStandIn() {
        const TestPki& pki = TestPki::get();
        behaviour_ = dir_.path() / "behaviour.json";
        log_ = dir_.path() / "requests.jsonl";
        set_behaviour(nlohmann::json::object());
        const std::string command =
            "exec python3 " +
            shell_quote(std::string(MIRVAK_TEST_SOURCE_DIR) +
                        "/tools/update-stand-in/update_stand_in.py") +
            " --cert " + shell_quote((pki.dir / "server.pem").string()) + " --cert-key " +
            shell_quote((pki.dir / "server.key").string()) + " --key-hex " + pki.key_hex +
            " --behaviour " + shell_quote(behaviour_.string()) + " --log " +
            shell_quote(log_.string()) + " 2>" + shell_quote((dir_.path() / "stderr").string());
        pipe_ = ::popen(command.c_str(), "r");
        if (pipe_ == nullptr) {
            throw std::runtime_error("could not start the stand-in");
        }
        if (std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) {
            throw std::runtime_error("the stand-in did not report its port");
        }
        ::setenv("MIRVAK_UPDATE_KEY", pki.key_hex.c_str(), 1);
        ::setenv("MIRVAK_UPDATE_CONF_HOST", ("storage.localhost:" + std::to_string(port_)).c_str(),
                 1);
        ::setenv("MIRVAK_UPDATE_SERVICE_LABEL", "updates", 1);
        ::setenv("MIRVAK_UPDATE_EXTRA_CA", (pki.dir / "ca.pem").c_str(), 1);
    }
    ~UpdateStandIn() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
        if (pipe_ != nullptr) {
            ::pclose(pipe_);
        }
    }
#endif
    UpdateStandIn(const UpdateStandIn&) = delete;
    UpdateStandIn& operator=(const UpdateStandIn&) = delete;

    int port() const { return port_; }
    std::string file_url(std::string_view name) const {
        return "https://files.localhost:" + std::to_string(port_) + "/files/" + std::string(name);
    }
    const std::string& key_hex() const { return TestPki::get().key_hex; }

    void set_behaviour(const nlohmann::json& behaviour) {
        auto temporary = behaviour_;
        temporary += ".new";
        write_file(temporary, behaviour.dump());
        std::filesystem::rename(temporary, behaviour_);
    }

    // Every request the stand-in saw, oldest first.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                out.push_back(nlohmann::json::parse(line));
            }
        }
        return out;
    }

private:
#ifdef _WIN32
    std::filesystem::path dir_;
#else
    ScratchDir dir_;
    FILE* pipe_ = nullptr;
    int pid_ = 0;
#endif
    std::filesystem::path behaviour_;
    std::filesystem::path log_;
    int port_ = 0;
};

}  // namespace mirvak::testing
